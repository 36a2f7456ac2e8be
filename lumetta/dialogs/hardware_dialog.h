#pragma once
// The serial button settings: the port, the baud rate and the switch, with the two ways of
// connecting buttons explained. Saving goes through the engine, which stores the values,
// starts or stops the listener and saves; the strip follows the engine's serial state live.
#include "common/observable_text.h"
#include "widgets/dialog_frame.h"

#include <QStringList>
#include <QWidget>
#include <functional>

class QComboBox;
class QCheckBox;
class QLabel;

namespace lumetta {

class LumettaApp;

class HardwareDialog : public DialogWindow {
    Q_OBJECT
public:
    // Builds the dialog, application-modal over parent, for open(); it saves when accepted.
    HardwareDialog(QWidget* parent, LumettaApp& app);

    void _refresh_ports();
    void _apply();
    // The status strip from the engine's serial state (which the rescan's count gives way to).
    void _show_serial_status();

    ObservableText port_var, baud_var, status_var;
    QCheckBox* enabled_check = nullptr;
    QComboBox* port_list = nullptr;
    QComboBox* baud_list = nullptr;
    QLabel* status_dot = nullptr;

    // Seams for what a test must answer or stand in for.
    WarningBox warn = default_warning;
    WarningBox error_box = default_error;
    std::function<QStringList()> list_ports;

private:
    void _build();
    LumettaApp& _app;
};

}  // namespace lumetta
