#pragma once
// The preferences: where sounds go (the output device, a second device to hear them on and
// its volume, with a test tone) and the two system hotkeys. Saving goes through the engine,
// which stores the values, registers the hotkeys again and saves.
#include "app/lumetta_app.h"
#include "common/observable_text.h"
#include "widgets/dialog_frame.h"

#include <QStringList>
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QSpinBox;

namespace lumetta {

class FlatButton;

class PreferencesDialog : public DialogWindow {
    Q_OBJECT
public:
    using DeviceList = std::function<QStringList()>;
    // Builds the dialog, application-modal over parent, for open(); it saves when accepted. The devices come from
    // list_devices when given, else from the engine's sound layer.
    PreferencesDialog(QWidget* parent, LumettaApp& app, DeviceList list_devices = {});

    // The values as chosen now, saved or not.
    LumettaApp::Preferences _chosen() const;
    // Reads the device list again; both choices stay.
    void _rescan();
    void _play_test_tone();
    void _apply();

    QComboBox* output_list = nullptr;
    QComboBox* monitor_list = nullptr;
    QSlider* volume_slider = nullptr;
    QSpinBox* volume_box = nullptr;
    FlatButton* test_button = nullptr;
    FlatButton* rescan_button = nullptr;
    QCheckBox* normalize_check = nullptr;
    QSpinBox* target_box = nullptr;
    ObservableText window_hotkey_var, detection_hotkey_var;

    // Seam for what a test must answer.
    WarningBox error_box = default_error;
    QuestionBox ask_yes_no;

    // Closed unsaved, cue sounds go back to the saved devices.
    void done(int code) override;

private:
    void _build(const LumettaApp::Preferences& saved);
    LumettaApp& _app;
    DeviceList _list_devices;
    bool _tone_played = false;
};

}  // namespace lumetta
