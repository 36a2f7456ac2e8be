/*
 * Shows modal message boxes and prepares menu labels, both from text passed through shown() first.
 * The two box functions share run_box, which blocks in its own event loop until the box is
 * dismissed.
 */
#include "widgets/message_boxes.h"

#include "common/qtext.h"

namespace lumetta {

namespace {
int run_box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton preset = QMessageBox::NoButton) {
    QMessageBox box(icon, title, shown(text), buttons, parent);
    // The toolkit otherwise guesses the format and would render text that looks like HTML.
    box.setTextFormat(Qt::PlainText);
    if (preset != QMessageBox::NoButton) box.setDefaultButton(preset);
    return box.exec();
}
}  // namespace

bool ask_yes_no_box(QWidget* parent, const QString& title, const QString& text) {
    // Every question here deletes, replaces or takes something: Enter must not say yes.
    return run_box(QMessageBox::Question, parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void show_message_box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) {
    run_box(icon, parent, title, text, QMessageBox::Ok);
}

QString menu_text(const QString& text) {
    QString out = shown(text);
    // "R&D" becomes "R&&D", which a menu draws as "R&D" with no shortcut letter.
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

}  // namespace lumetta
