/*
 * Lets the user edit the serial button settings and hands them to the engine on saving. The
 * constructor first fills the observable variables from the engine, then builds the widgets, which
 * take their starting text from those variables and stay bound to them. _apply() reads the
 * variables and the tick, and closes the dialog only when the engine returns no error. The status
 * text has two writers, the engine's status signal and the port rescan; whichever wrote last is
 * what the strip shows.
 */
#include "dialogs/hardware_dialog.h"

#include "app/lumetta_app.h"
#include "common/palette.h"
#include "common/qtext.h"
#include "inputs/serial_button_listener.h"
#include "show/int_reading.h"
#include "widgets/fonts.h"
#include "widgets/widget_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

namespace lumetta {

namespace pal = palette;

namespace {

// Suggestions, not limits: the list also takes typed text, and _apply() accepts any positive whole
// number.
const QStringList BAUD_RATES{"9600", "19200", "38400", "57600", "115200"};

// %1 is the background, %2 the text and %3 the selected row; typed_list() fills them in that
// order.
const QString LIST_STYLE = QStringLiteral(
    "QComboBox { background: %1; color: %2; border: none; padding: 6px 8px; }"
    "QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %3; "
    "selection-color: white; border: none; }");

// A drop-down list that also takes typed text, bound both ways to variable.
QComboBox* typed_list(ObservableText* variable, const QStringList& items, int chars, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    // Without this, pressing Enter would add the typed text to the offered items.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setFont(ui_font(10));
    combo->setStyleSheet(LIST_STYLE.arg(pal::PANEL_2, pal::TEXT, pal::ACCENT));
    combo->addItems(items);
    // The width follows chars instead of the longest item, so a long port name cannot stretch the
    // row.
    combo->setMinimumContentsLength(chars);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Must follow addItems(), which selects the first item of an empty list. The connections come
    // later still, so that passing selection cannot overwrite the stored value in variable.
    combo->setEditText(variable->get());
    own_list_wheel(combo);
    // Both directions compare before writing, which ends the loop: a typed "19200" sets the
    // variable, whose signal then finds the same text in the list and stops. The variable is the
    // connection's context, so a list that outlives it no longer writes to it.
    QObject::connect(combo, &QComboBox::currentTextChanged, variable, [variable](const QString& text) {
        if (variable->get() != text) variable->set(text);
    });
    QObject::connect(variable, &ObservableText::changed, combo, [combo](const QString& text) {
        if (combo->currentText() != text) combo->setEditText(text);
    });
    return combo;
}

// The serial box as the engine holds it, in words and as the dot's colour.
QString serial_state_text(const SerialStatus& status) {
    // Only the retrying state shows status.error; off leaves the switch for the text below it.
    switch (status.state) {
        case SerialState::connected:
            return QStringLiteral("序列埠已連線");
        case SerialState::retrying:
            return QStringLiteral("序列埠連線中斷，每 2 秒重試…（") + shown(status.error) + QStringLiteral("）");
        case SerialState::off:
            break;
    }
    return QStringLiteral("序列埠未啟用");
}

// Has the same cases as serial_state_text(), so a new state needs a branch in both or the dot and
// the words will disagree.
QColor serial_state_color(SerialState state) {
    switch (state) {
        case SerialState::connected:
            return QColor(pal::GREEN);
        case SerialState::retrying:
            return QColor(pal::RED);
        case SerialState::off:
            break;
    }
    return QColor(pal::MUTED);
}

}  // namespace

HardwareDialog::HardwareDialog(QWidget* parent, LumettaApp& app)
    : DialogWindow(parent, Qt::ApplicationModal), _app(app) {
    // Set before _build(), which calls it to fill the port list. A replacement assigned after
    // construction is first used by the next rescan.
    list_ports = [] { return SerialButtonListener::available_ports(); };
    port_var.set(q(_app.setting(setting::serial_port)));
    // An unreadable stored baud rate shows as the default; saving then stores a good one.
    QString baud = QStringLiteral("9600");
    // If reading the setting throws, the assignment does not happen and baud keeps "9600".
    try {
        baud = QString::number(_app.setting(setting::serial_baud));
    } catch (const std::exception&) {
    }
    baud_var.set(baud);
    status_var.set(serial_state_text(_app.serial_status()));

    setWindowTitle(QStringLiteral("擴充按鈕"));
    resize(640, 600);
    setMinimumSize(480, 400);
    set_background(this, QColor(pal::PANEL));
    _build();
    // The tick box exists only once _build() has run. Unlike the port and the rate it has no
    // variable; _apply() reads the box itself.
    enabled_check->setChecked(_app.setting(setting::serial_enabled));
    // The engine's word on the box, as it changes while the dialog is open.
    connect(&_app, &LumettaApp::serial_status_changed, this, [this] { _show_serial_status(); });

    // Rejecting skips _apply(), so edits held in the variables and the tick go no further.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QDialog::reject);
}

void HardwareDialog::_build() {
    _confirm_footer(
        this, QStringLiteral("儲存設定"), [this] { _apply(); }, [this] { reject(); }, SETTINGS_FOOTER)
        .confirm->setObjectName(QStringLiteral("save"));

    QWidget* body = _scrollable_dialog_body(this, 28, 22);
    QGridLayout* grid = body_grid(body);
    // The port row sets the column count: port, rate and rescan button. The other rows span all
    // three.
    const int all = 3;

    grid->addWidget(make_label(QStringLiteral("擴充按鈕"), QColor(pal::TEXT), ui_font(19, true), body), 0, 0, 1, all,
                    Qt::AlignLeft);
    auto* subtitle =
        make_label(QStringLiteral("支援 USB 鍵盤模式與 Arduino／ESP32 序列訊息"), QColor(pal::MUTED), ui_font(9), body);
    subtitle->setContentsMargins(0, 3, 0, 14);
    grid->addWidget(subtitle, 1, 0, 1, all, Qt::AlignLeft);

    auto* panel = new QWidget(body);
    set_background(panel, QColor(pal::PANEL_2));
    auto* panel_column = new QVBoxLayout(panel);
    panel_column->setContentsMargins(14, 12, 14, 12);
    panel_column->setSpacing(4);
    panel_column->addWidget(
        make_label(QStringLiteral("USB HID／巨集按鈕"), QColor(pal::TEXT), ui_font(10, true), panel));
    panel_column->addWidget(make_label(QStringLiteral("讓裝置送出 F13–F24 或組合鍵，再填入按鈕的「全域快捷鍵」。\n"
                                                      "不需額外驅動，隱藏到背景後仍可使用。"),
                                       QColor(pal::MUTED), ui_font(9), panel));
    grid->addWidget(panel, 2, 0, 1, all);

    auto* port_heading = make_label(QStringLiteral("序列埠裝置"), QColor(pal::TEXT), ui_font(10, true), body);
    port_heading->setContentsMargins(0, 18, 0, 6);
    grid->addWidget(port_heading, 3, 0, 1, all, Qt::AlignLeft);

    port_list = typed_list(&port_var, list_ports(), 18, body);
    port_list->setObjectName(QStringLiteral("port"));
    grid->addWidget(port_list, 4, 0);
    baud_list = typed_list(&baud_var, BAUD_RATES, 12, body);
    baud_list->setObjectName(QStringLiteral("baud"));
    grid->addWidget(padded(baud_list, body, 9, 0, 0, 0), 4, 1);
    auto* rescan =
        dialog_button(QStringLiteral("重新掃描"),
                      flat_look(QColor(pal::PANEL_2), QColor(pal::TEXT), QColor(pal::BORDER), QColor(pal::TEXT)),
                      ui_font(9), 12, 7, body);
    rescan->setObjectName(QStringLiteral("rescan"));
    grid->addWidget(padded(rescan, body, 9, 0, 0, 0), 4, 2);
    connect(rescan, &QAbstractButton::clicked, this, [this] { _refresh_ports(); });

    enabled_check = new QCheckBox(QStringLiteral("啟用序列埠按鈕"), body);
    enabled_check->setObjectName(QStringLiteral("enabled"));
    enabled_check->setFont(ui_font(10));
    enabled_check->setStyleSheet(toggle_style("QCheckBox", pal::PANEL));
    auto* check_holder = new QWidget(body);
    auto* check_line = new QHBoxLayout(check_holder);
    check_line->setContentsMargins(0, 12, 0, 0);
    check_line->addWidget(enabled_check);
    check_line->addStretch(1);
    grid->addWidget(check_holder, 5, 0, 1, all);

    // The backslash and the n are shown as typed: the device sends a line feed there.
    auto* hint =
        make_label(QStringLiteral("裝置每次按下請傳送一行文字，例如 BTN1\\n。再到按鈕的「進階設定」填入相同代碼。"),
                   QColor(pal::MUTED), ui_font(8), body);
    hint->setWordWrap(true);
    hint->setMaximumWidth(540);
    hint->setContentsMargins(0, 8, 0, 0);
    // Not aligned in its cell: a wrapped label needs the cell's width to know its height.
    grid->addWidget(hint, 6, 0, 1, all);

    auto* strip = new QWidget(body);
    set_background(strip, QColor("#171B28"));
    auto* strip_line = new QHBoxLayout(strip);
    strip_line->setContentsMargins(12, 10, 12, 10);
    strip_line->setSpacing(7);
    // The colour is set directly on the label, while the words beside it follow status_var.
    status_dot = make_label(QStringLiteral("●"), serial_state_color(_app.serial_status().state), ui_font(10), strip);
    status_dot->setObjectName(QStringLiteral("dot"));
    strip_line->addWidget(status_dot);
    auto* status_label = make_label(status_var.get(), QColor(pal::MUTED), ui_font(9), strip);
    status_label->setObjectName(QStringLiteral("status"));
    status_label->setWordWrap(true);  // a lost box's reason can be long
    connect(&status_var, &ObservableText::changed, status_label, &QLabel::setText);
    strip_line->addWidget(status_label, 1);
    auto* strip_holder = new QWidget(body);
    auto* strip_column = new QVBoxLayout(strip_holder);
    strip_column->setContentsMargins(0, 16, 0, 0);
    strip_column->addWidget(strip);
    grid->addWidget(strip_holder, 7, 0, 1, all);
    grid->addItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), 8, 0);
}

// Takes words and colour from the same status, so the two change together.
void HardwareDialog::_show_serial_status() {
    const SerialStatus& status = _app.serial_status();
    status_var.set(serial_state_text(status));
    set_text_color(status_dot, serial_state_color(status.state));
}

void HardwareDialog::_refresh_ports() {
    const QStringList ports = list_ports();
    // Read before clear(): emptying the list also empties its text, and the binding carries that
    // into port_var.
    const QString kept = port_var.get();
    port_list->clear();
    port_list->addItems(ports);
    // Puts the user's port back even if the scan did not find it. With "COM4" kept and COM3 and
    // COM5 found, the box still says COM4.
    port_list->setEditText(kept);
    // An empty port takes the first one found; setting the variable updates the list through the
    // binding.
    if (!ports.isEmpty() && kept.isEmpty()) port_var.set(ports.first());
    // Replaces the words but not the dot's colour, and stays until the engine next reports a
    // status change.
    status_var.set(QStringLiteral("找到 %1 個序列埠").arg(ports.size()));
}

void HardwareDialog::_apply() {
    // The integer rule every number field follows: digits of any script, "9_600".
    const QByteArray typed = baud_var.get().toUtf8();
    // The view points into typed, so those bytes need a named variable that lives through the
    // call.
    const std::optional<long long> read = read_int_text(std::string_view(typed.constData(), std::size_t(typed.size())));
    // Unreadable text becomes 0 and is refused below, as are a readable "0" and "-9600".
    const long long baud = read.value_or(0);
    if (!read || baud <= 0) {
        warn(this, QStringLiteral("傳輸速率錯誤"), QStringLiteral("請輸入有效的 Baud rate。"));
        return;
    }
    // Spaces around the port are dropped before the engine gets it. A returned error is shown and
    // leaves the dialog open with the fields as they were.
    const std::optional<QString> error =
        _app.apply_serial_settings(enabled_check->isChecked(), port_var.get().trimmed(), baud);
    if (error) {
        error_box(this, QStringLiteral("連線失敗"), *error);
        return;
    }
    accept();
}

}  // namespace lumetta
