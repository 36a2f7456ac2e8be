#pragma once
// Message boxes and menu entries that show user text as it is: never as markup, never
// with "&" taken as a shortcut mark, and drawn from a bounded prefix.
#include <QMessageBox>
#include <QString>

namespace lumetta {

// Yes/no question over parent, "no" the default (Enter); true for yes.
bool ask_yes_no_box(QWidget* parent, const QString& title, const QString& text);
void show_message_box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text);
// A menu entry's or check box's label: "&" shows as itself.
QString menu_text(const QString& text);

}  // namespace lumetta
