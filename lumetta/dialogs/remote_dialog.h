#pragma once
// The control server's settings: the switch, the port and the LAN choice, with the control
// page's address and the overlay page's (for a broadcasting program's browser source) to copy. Saving goes through the engine, which stores the values, starts
// or stops the server and saves.
#include "common/observable_text.h"
#include "widgets/dialog_frame.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QLineEdit;

namespace lumetta {

class LumettaApp;

class RemoteControlDialog : public DialogWindow {
    Q_OBJECT
public:
    // Builds the dialog, application-modal over parent, for open(); it saves when accepted.
    RemoteControlDialog(QWidget* parent, LumettaApp& app);

    void _copy();
    void _copy_overlay();
    void _apply();

    ObservableText port_var, address_var, overlay_var;
    QCheckBox* enabled_check = nullptr;
    QCheckBox* lan_check = nullptr;
    QLineEdit* port_entry = nullptr;
    QLineEdit* address_entry = nullptr;
    QLineEdit* overlay_entry = nullptr;

    // Seams for what a test must answer.
    WarningBox warn = default_warning;
    WarningBox error_box = default_error;

private:
    void _build();
    LumettaApp& _app;
};

}  // namespace lumetta
