#pragma once
// The hotkey picker, where a hotkey text is made by pressing the keys themselves or by
// ticking modifiers and choosing a key, and the one-line hotkey field that opens it.
#include "common/observable_text.h"
#include "widgets/dialog_frame.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <map>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;

namespace lumetta {

class LumettaApp;

// The keys the picker offers, in order: F1-F24, A-Z, 0-9, then the named keys.
extern const QStringList KEY_OPTIONS;
// Qt key codes of the named keys to their key words. Letters, digits and F keys are
// read from their codes directly.
extern const std::map<int, QString> KEYSYM_MAP;
// The key word a press of key stands for; nothing for a modifier alone and for keys the
// picker does not offer (punctuation, keypad keys, Caps Lock ...).
std::optional<QString> key_word_for(int key, Qt::KeyboardModifiers modifiers);

class HotkeyPickerDialog : public DialogWindow {
    Q_OBJECT
public:
    // An application-modal child of parent, shown by open(); accepted once it has set
    // target_var. With the engine, its global hotkeys are paused from here until the picker
    // closes or goes, so a key that is already bound can be pressed here.
    HotkeyPickerDialog(QWidget* parent, ObservableText* target_var, LumettaApp* app = nullptr);
    ~HotkeyPickerDialog() override;

    // The text the ticks and the key make; empty without a key.
    QString _value() const;
    void _update_preview();
    // Takes any key press in the dialog; gives whether it chose a key.
    bool _capture_key(const QKeyEvent* event);
    void _confirm();
    void _clear();

    ObservableText* target_var;
    QCheckBox* ctrl_var = nullptr;
    QCheckBox* alt_var = nullptr;
    QCheckBox* shift_var = nullptr;
    QCheckBox* win_var = nullptr;
    QString key_var;
    ObservableText preview_var;

    QLabel* capture_area = nullptr;
    QComboBox* key_list = nullptr;
    WarningBox warn = default_warning;

    void done(int code) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void _take_focus() override;

private:
    void _resume_hotkeys();
    QPointer<LumettaApp> _paused_app;
    void _build();
    void _read_target();
    void _set_key(const QString& key);
};

// The hotkey field: read-only text of variable, "選擇按鍵" and "清除". Placed in parent's
// grid at row and column, spanning columnspan, with padx as left and right margins. app, when
// given, is handed to the picker it opens.
QWidget* _hotkey_selector(QWidget* parent, ObservableText* variable, int row, int column = 0, int columnspan = 1,
                          std::pair<int, int> padx = {0, 0}, LumettaApp* app = nullptr);

}  // namespace lumetta
