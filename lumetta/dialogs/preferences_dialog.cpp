/*
 * Shows the saved sound and hotkey settings for editing and hands them to the engine when the user
 * saves. The constructor takes one copy of the saved values and builds the controls from it; from
 * then on the controls and the two hotkey variables hold the edited state, and _chosen gathers it
 * for rescanning, the test tone and saving. Nothing is stored before _apply succeeds. The test
 * tone does reach the player earlier, so done puts the sound route back when the dialog closes
 * without saving.
 */
#include "dialogs/preferences_dialog.h"

#include "dialogs/hotkey_clash.h"
#include "widgets/message_boxes.h"

#include "common/palette.h"
#include "dialogs/hotkey_picker.h"
#include "widgets/flat_button.h"
#include "widgets/fonts.h"
#include "widgets/widget_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>

namespace lumetta {

namespace pal = palette;

namespace {

const QString LIST_STYLE = QStringLiteral(
    "QComboBox { background: %1; color: %2; border: none; padding: 7px 10px; }"
    "QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %3; "
    "selection-color: white; border: none; }");
const QString SPIN_STYLE = QStringLiteral("QSpinBox { background: %1; color: %2; border: none; padding: 6px 8px; }");
const QString SLIDER_STYLE = QStringLiteral(
    "QSlider::groove:horizontal { background: %1; height: 6px; border-radius: 3px; }"
    "QSlider::sub-page:horizontal { background: %2; border-radius: 3px; }"
    "QSlider::handle:horizontal { background: %3; width: 14px; margin: -5px 0; border-radius: 7px; }");

// Added to the shown text of a missing device only. The item's data keeps the bare name, so the
// mark never reaches the settings.
const QString UNAVAILABLE = QStringLiteral("（目前無法使用）");

QComboBox* device_list(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setFont(ui_font(10));
    combo->setStyleSheet(LIST_STYLE.arg(pal::PANEL_2, pal::TEXT, pal::ACCENT));
    combo->setMaxVisibleItems(14);
    // Sound servers give long device names: they must not widen the window.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the size policy above, the width follows these 18 characters and not the longest entry;
    // longer names are cut short in the closed box.
    combo->setMinimumContentsLength(18);
    own_list_wheel(combo);
    return combo;
}

// The list: none_text first (the empty name), then the devices. The chosen device stays a
// choice when it is missing now, marked so, and saving unchanged keeps it.
void fill(QComboBox* combo, const QString& none_text, const QStringList& devices, const QString& chosen) {
    // Clearing first lets _rescan fill the same list again; otherwise old devices would stay
    // beside the new ones.
    combo->clear();
    combo->addItem(none_text, QString());
    // Empty names are skipped because the empty name already belongs to none_text, and a name
    // reported twice gets one entry, since findData could only ever reach the first.
    for (const QString& device : devices)
        if (!device.isEmpty() && combo->findData(device) < 0) combo->addItem(device, device);
    if (!chosen.isEmpty() && combo->findData(chosen) < 0) combo->addItem(chosen + UNAVAILABLE, chosen);
    // This always finds an entry: an empty choice matches none_text at index 0, and any other is
    // either among the devices or was just added at the end. With devices A and B and C chosen, C
    // is marked and selected at index 3.
    combo->setCurrentIndex(combo->findData(chosen));
}

FlatButton* small_button(const QString& text, const QString& name, QWidget* parent) {
    auto* button =
        dialog_button(text, flat_look(QColor(pal::PANEL_2), QColor(pal::TEXT), QColor(pal::BORDER), QColor(pal::TEXT)),
                      ui_font(9), 12, 7, parent);
    button->setObjectName(name);
    return button;
}

}  // namespace

PreferencesDialog::PreferencesDialog(QWidget* parent, LumettaApp& app, DeviceList list_devices)
    : DialogWindow(parent, Qt::ApplicationModal), _app(app), _list_devices(std::move(list_devices)) {
    // An empty std::function throws when called, so the engine's list takes its place here, and
    // _build and _rescan can call _list_devices without a check.
    if (!_list_devices) _list_devices = [this] { return _app.audio_output_devices(); };
    ask_yes_no = ask_yes_no_box;
    // One copy of the saved values feeds both the hotkey variables and _build, so all fields start
    // from the same state.
    const LumettaApp::Preferences saved = _app.preferences();
    window_hotkey_var.set(saved.toggle_window_hotkey);
    detection_hotkey_var.set(saved.toggle_detection_hotkey);

    setWindowTitle(QStringLiteral("偏好設定"));
    resize(640, 720);
    setMinimumSize(480, 420);
    set_background(this, QColor(pal::PANEL));
    _build(saved);

    // Escape takes the same way out as the cancel button: reject ends in done, which restores the
    // sound route after a test tone.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QDialog::reject);
}

// Fills a two-column grid from top to bottom. row is the next free row: the helper lambdas advance
// it themselves, and elsewhere the last widget placed in a row does so. A new setting must keep to
// this, or it lands on top of its neighbour.
void PreferencesDialog::_build(const LumettaApp::Preferences& saved) {
    _confirm_footer(
        this, QStringLiteral("儲存設定"), [this] { _apply(); }, [this] { reject(); }, SETTINGS_FOOTER)
        .confirm->setObjectName(QStringLiteral("save"));

    QWidget* body = _scrollable_dialog_body(this, 28, 22);
    QGridLayout* grid = body_grid(body);
    const int all = 2;
    int row = 0;
    const auto heading = [&](const QString& text, int top) {
        auto* label = make_label(text, QColor(pal::TEXT), ui_font(13, true), body);
        label->setContentsMargins(0, top, 0, 2);
        grid->addWidget(label, row++, 0, 1, all, Qt::AlignLeft);
    };
    const auto field_label = [&](const QString& text) {
        auto* label = make_label(text, QColor(pal::TEXT), ui_font(10, true), body);
        label->setContentsMargins(0, 13, 0, 5);
        grid->addWidget(label, row++, 0, 1, all, Qt::AlignLeft);
    };
    // Unlike the other two helpers this one wraps long text and gives the label back, so the
    // caller can name it.
    const auto hint = [&](const QString& text, const char* color) {
        auto* label = make_label(text, QColor(color), ui_font(9), body);
        label->setContentsMargins(0, 6, 0, 0);
        label->setWordWrap(true);
        grid->addWidget(label, row++, 0, 1, all);
        return label;
    };

    grid->addWidget(make_label(QStringLiteral("偏好設定"), QColor(pal::TEXT), ui_font(19, true), body), row++, 0, 1,
                    all, Qt::AlignLeft);
    auto* subtitle = make_label(QStringLiteral("音效輸出裝置與系統快捷鍵"), QColor(pal::MUTED), ui_font(9), body);
    subtitle->setContentsMargins(0, 3, 0, 6);
    grid->addWidget(subtitle, row++, 0, 1, all, Qt::AlignLeft);

    // Sound output.
    heading(QStringLiteral("音效輸出"), 12);
    // The devices are read once for both lists, so they offer the same names.
    const QStringList devices = _list_devices();
    field_label(QStringLiteral("輸出裝置"));
    output_list = device_list(body);
    output_list->setObjectName(QStringLiteral("output"));
    fill(output_list, QStringLiteral("系統預設"), devices, saved.output_device);
    // row stays put here because the rescan button shares this line in column 1 and advances it.
    grid->addWidget(output_list, row, 0);
    rescan_button = small_button(QStringLiteral("重新掃描"), QStringLiteral("rescan"), body);
    grid->addWidget(padded(rescan_button, body, 9, 0, 0, 0), row++, 1);
    connect(rescan_button, &QAbstractButton::clicked, this, [this] { _rescan(); });

    field_label(QStringLiteral("同時輸出到"));
    monitor_list = device_list(body);
    monitor_list->setObjectName(QStringLiteral("monitor"));
    fill(monitor_list, QStringLiteral("不使用"), devices, saved.monitor_device);
    grid->addWidget(monitor_list, row++, 0);

    field_label(QStringLiteral("同時輸出音量"));
    auto* volume_row = new QWidget(body);
    auto* volume_line = new QHBoxLayout(volume_row);
    volume_line->setContentsMargins(0, 0, 0, 0);
    volume_line->setSpacing(10);
    volume_slider = new QSlider(Qt::Horizontal, volume_row);
    volume_slider->setObjectName(QStringLiteral("volume_slider"));
    // The range must come before the value: a slider and a spin box start out with 0 to 99, so a
    // saved volume of 100 would be cut to 99.
    volume_slider->setRange(0, 100);
    volume_slider->setStyleSheet(SLIDER_STYLE.arg(pal::PANEL_2, pal::ACCENT, pal::TEXT));
    volume_box = new QSpinBox(volume_row);
    volume_box->setObjectName(QStringLiteral("volume"));
    volume_box->setRange(0, 100);
    volume_box->setSuffix(QStringLiteral(" %"));
    volume_box->setFont(ui_font(10));
    volume_box->setStyleSheet(SPIN_STYLE.arg(pal::PANEL_2, pal::TEXT));
    volume_slider->setValue(saved.monitor_volume);
    volume_box->setValue(saved.monitor_volume);
    // The slider and the box drive each other without looping, because valueChanged is sent only
    // on a real change. Dragging to 40 sets the box to 40, the box sets the slider to 40 again,
    // and there it ends.
    connect(volume_slider, &QSlider::valueChanged, volume_box, &QSpinBox::setValue);
    connect(volume_box, &QSpinBox::valueChanged, volume_slider, &QSlider::setValue);
    volume_line->addWidget(volume_slider, 1);
    volume_line->addWidget(volume_box);
    grid->addWidget(volume_row, row, 0);
    test_button = small_button(QStringLiteral("試播"), QStringLiteral("test_tone"), body);
    grid->addWidget(padded(test_button, body, 9, 0, 0, 0), row++, 1);
    connect(test_button, &QAbstractButton::clicked, this, [this] { _play_test_tone(); });

    if (!_app.audio_capabilities().choose_devices) {
        // An engine that always plays on the system's default device (the Windows one).
        hint(QStringLiteral("此平台使用系統預設音效裝置"), pal::YELLOW)->setObjectName(QStringLiteral("sound_note"));
        // The disabled controls keep their values and _chosen still reads them, so saving on such
        // an engine passes the stored devices on and does not blank them.
        for (QWidget* control : std::initializer_list<QWidget*>{output_list, monitor_list, volume_slider, volume_box,
                                                                test_button, rescan_button})
            control->setEnabled(false);
    } else {
        hint(QStringLiteral("試播使用目前的選擇，不必先儲存。"), pal::MUTED)
            ->setObjectName(QStringLiteral("sound_note"));
    }

    field_label(QStringLiteral("音量標準化"));
    auto* loudness_row = new QWidget(body);
    auto* loudness_line = new QHBoxLayout(loudness_row);
    loudness_line->setContentsMargins(0, 0, 0, 0);
    loudness_line->setSpacing(10);
    normalize_check = new QCheckBox(QStringLiteral("每個音效以相同響度播放，目標"), loudness_row);
    normalize_check->setObjectName(QStringLiteral("normalize"));
    normalize_check->setFont(ui_font(10));
    normalize_check->setStyleSheet(toggle_style("QCheckBox", pal::PANEL));
    normalize_check->setChecked(saved.normalize);
    target_box = new QSpinBox(loudness_row);
    target_box->setObjectName(QStringLiteral("target_lufs"));
    // Set before the value, since the default lower bound of 0 would turn a negative target into
    // 0. A saved target outside these limits shows as the nearer one, and that is what _chosen
    // then returns.
    target_box->setRange(int(setting::TARGET_LUFS_MIN), int(setting::TARGET_LUFS_MAX));
    target_box->setSuffix(QStringLiteral(" LUFS"));
    target_box->setFont(ui_font(10));
    target_box->setStyleSheet(SPIN_STYLE.arg(pal::PANEL_2, pal::TEXT));
    target_box->setValue(saved.target_lufs);
    loudness_line->addWidget(normalize_check);
    loudness_line->addWidget(target_box);
    loudness_line->addStretch(1);
    grid->addWidget(loudness_row, row++, 0, 1, all);
    hint(QStringLiteral("每個檔案第一次解碼時量測一次（EBU R128）；增益在 +12 到 −24 dB 之間，並保持不削波。"),
         pal::MUTED);

    // System hotkeys.
    heading(QStringLiteral("系統快捷鍵"), 22);
    field_label(QStringLiteral("顯示／隱藏 Lumetta"));
    // The field works directly on the dialog's variable, so a picked or cleared key is in _chosen
    // at once but goes to the engine only through _apply. Passing the engine lets the picker pause
    // the global hotkeys while a key is pressed.
    _hotkey_selector(body, &window_hotkey_var, row++, 0, all, {0, 0}, &_app)
        ->setObjectName(QStringLiteral("window_hotkey"));
    field_label(QStringLiteral("切換按鍵偵測"));
    _hotkey_selector(body, &detection_hotkey_var, row++, 0, all, {0, 0}, &_app)
        ->setObjectName(QStringLiteral("detection_hotkey"));
    hint(QStringLiteral("按「選擇按鍵」後，可直接按鍵盤或外接按鈕；清除則不使用該快捷鍵。"), pal::MUTED);
    grid->addItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), row, 0);
}

// Devices are read from the item data, not the shown text: the first entry gives an empty name and
// a missing device its name without the mark.
LumettaApp::Preferences PreferencesDialog::_chosen() const {
    LumettaApp::Preferences p;
    p.output_device = output_list->currentData().toString();
    p.monitor_device = monitor_list->currentData().toString();
    p.monitor_volume = volume_box->value();
    p.toggle_window_hotkey = window_hotkey_var.get();
    p.toggle_detection_hotkey = detection_hotkey_var.get();
    p.normalize = normalize_check->isChecked();
    p.target_lufs = target_box->value();
    return p;
}

void PreferencesDialog::_rescan() {
    // The choices must be read before fill clears the lists. A chosen device that has been
    // unplugged then stays selected with the mark, and loses the mark on a rescan after it
    // returns.
    const LumettaApp::Preferences chosen = _chosen();
    const QStringList devices = _list_devices();
    fill(output_list, QStringLiteral("系統預設"), devices, chosen.output_device);
    fill(monitor_list, QStringLiteral("不使用"), devices, chosen.monitor_device);
}

void PreferencesDialog::_play_test_tone() {
    const LumettaApp::Preferences chosen = _chosen();
    // Set before the attempt, so that done restores the route even when playing reports an error.
    _tone_played = true;
    if (const auto error = _app.play_test_tone(chosen.output_device, chosen.monitor_device, chosen.monitor_volume))
        error_box(this, QStringLiteral("試播失敗"), *error);
}

// Checks both hotkeys before anything is applied. Answering no to either question returns to the
// open dialog with the engine unchanged and the edits still in place.
void PreferencesDialog::_apply() {
    const LumettaApp::Preferences chosen = _chosen();
    // A system hotkey is bound in every scene: ask before it takes a key a cue, a sequence,
    // a scene or the other system hotkey holds.
    for (const auto& [hotkey, own] : {std::pair{chosen.toggle_window_hotkey, TOGGLE_WINDOW_ID},
                                      std::pair{chosen.toggle_detection_hotkey, TOGGLE_DETECTION_ID}}) {
        // A cleared hotkey binds nothing, so there is no clash to look for.
        if (hotkey.trimmed().isEmpty()) continue;
        // own tells the check which system hotkey is asking, so that keeping a key it already
        // holds can be told apart from taking another's.
        if (const auto holder = hotkey_clash(_app, hotkey.trimmed(), ClashScope::every_scene, {}, own))
            if (!ask_yes_no(this, hotkey_clash_title(), hotkey_clash_question(*holder))) return;
    }
    // An error leaves the dialog open, so the user can correct the values and save again. Only
    // success reaches accept.
    if (const auto error = _app.apply_preferences(chosen)) {
        error_box(this, QStringLiteral("無法儲存設定"), *error);
        return;
    }
    accept();
}

void PreferencesDialog::done(int code) {
    // A tone on unsaved devices left the player on them: cue sounds go back to the saved ones.
    if (_tone_played && code != Accepted) {
        // Cleared first, so a further call of done does not restore the route twice. An accepted
        // close skips this, as the chosen devices are then the saved ones.
        _tone_played = false;
        _app._apply_sound_route();
    }
    DialogWindow::done(code);
}

}  // namespace lumetta
