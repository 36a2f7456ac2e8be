/*
 * Lets the user switch the control server on or off, choose its port and LAN access, and copy the
 * two addresses it serves. The constructor loads the stored settings into observable texts, _build
 * lays out fields bound to those texts, and the check boxes get their state afterwards. Saving
 * runs _apply, which validates the port and hands the three values to the engine; the dialog
 * closes only when the engine reports no error. The server object may be absent, so each use of it
 * is preceded by a null test and a running() test.
 */
#include "dialogs/remote_dialog.h"

#include "app/lumetta_app.h"
#include "common/palette.h"
#include "common/qtext.h"
#include "inputs/remote_control_server.h"
#include "show/int_reading.h"
#include "widgets/fonts.h"
#include "widgets/widget_helpers.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

namespace lumetta {

namespace pal = palette;

namespace {

// Both limits are inclusive in _apply: 1024 and 65535 pass, 1023 and 65536 are refused. The
// warning there spells out the same two numbers, so text and limits have to change together.
constexpr long long LOWEST_PORT = 1024;
constexpr long long HIGHEST_PORT = 65535;

// The check box belongs to parent through Qt's ownership, so callers keep a plain pointer and
// never delete it.
QCheckBox* tick(const QString& text, QWidget* parent) {
    auto* check = new QCheckBox(text, parent);
    check->setFont(ui_font(10));
    check->setStyleSheet(toggle_style("QCheckBox", pal::PANEL));
    return check;
}

}  // namespace

// The texts are filled before _build, which binds the entries to them; the check boxes can be set
// only after _build, because their pointers are null until then.
RemoteControlDialog::RemoteControlDialog(QWidget* parent, LumettaApp& app)
    : DialogWindow(parent, Qt::ApplicationModal), _app(app) {
    // An unreadable stored port shows as the default; saving then stores a good one.
    QString port = QStringLiteral("8765");
    // The assignment happens only once setting() has returned, so a throw leaves port at "8765".
    try {
        port = QString::number(_app.setting(setting::remote_port));
    } catch (const std::exception&) {
    }
    port_var.set(port);
    // Taken once, while the dialog is being built. Nothing here listens for the server starting or
    // stopping, so the two address texts keep this state until a copy button sets its own text
    // again.
    const bool running = _app.remote_server() && _app.remote_server()->running();
    address_var.set(running ? _app.remote_server()->access_url() : QStringLiteral("服務尚未啟動"));
    overlay_var.set(running ? _app.remote_server()->overlay_url() : QStringLiteral("服務尚未啟動"));

    setWindowTitle(QStringLiteral("遠端控制"));
    resize(620, 660);
    setMinimumSize(470, 390);
    set_background(this, QColor(pal::PANEL));
    _build();
    enabled_check->setChecked(_app.setting(setting::remote_enabled));
    lan_check->setChecked(_app.setting(setting::remote_allow_lan));

    // A window-wide shortcut, so Escape rejects the dialog whichever of its fields has the focus.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QDialog::reject);
}

// Rows 0 to 13 of one two-column grid. Most widgets span both columns; the address rows 8 and 10
// split them, with the entry in column 0 and its copy button in column 1. A row inserted in the
// middle means renumbering those below it.
void RemoteControlDialog::_build() {
    // The confirm button runs _apply rather than accept(), so a refused port or a failed start can
    // keep the dialog open.
    _confirm_footer(
        this, QStringLiteral("儲存設定"), [this] { _apply(); }, [this] { reject(); }, SETTINGS_FOOTER)
        .confirm->setObjectName(QStringLiteral("save"));

    QWidget* body = _scrollable_dialog_body(this, 28, 22);
    QGridLayout* grid = body_grid(body);
    const int both = 2;

    grid->addWidget(make_label(QStringLiteral("遠端控制與 API"), QColor(pal::TEXT), ui_font(19, true), body), 0, 0, 1,
                    both, Qt::AlignLeft);
    auto* subtitle = make_label(QStringLiteral("使用瀏覽器、Stream Deck 軟體或自製程式控制 Lumetta"),
                                QColor(pal::MUTED), ui_font(9), body);
    subtitle->setContentsMargins(0, 3, 0, 16);
    grid->addWidget(subtitle, 1, 0, 1, both, Qt::AlignLeft);

    enabled_check = tick(QStringLiteral("啟用遠端控制服務"), body);
    enabled_check->setObjectName(QStringLiteral("enabled"));
    grid->addWidget(enabled_check, 2, 0, 1, both, Qt::AlignLeft);

    auto* port_label = make_label(QStringLiteral("連接埠"), QColor(pal::TEXT), ui_font(9, true), body);
    port_label->setContentsMargins(0, 15, 0, 5);
    grid->addWidget(port_label, 3, 0, 1, both, Qt::AlignLeft);
    // The entry is bound to port_var, which is what _apply reads; the entry itself is never asked
    // for its text.
    port_entry = dialog_entry(&port_var, ui_font(10), 8, body);
    port_entry->setObjectName(QStringLiteral("port"));
    // Room for 12 average characters plus 16 pixels: with a 7 pixel average that is 12 * 7 + 16 =
    // 100. A port has at most five digits, so the field need not stretch with the dialog.
    port_entry->setFixedWidth(12 * port_entry->fontMetrics().averageCharWidth() + 16);
    grid->addWidget(port_entry, 4, 0, 1, both, Qt::AlignLeft);

    lan_check = tick(QStringLiteral("允許同一區域網路的手機／裝置連線"), body);
    lan_check->setObjectName(QStringLiteral("lan"));
    grid->addWidget(padded(lan_check, body, 0, 14, 0, 0), 5, 0, 1, both, Qt::AlignLeft);
#ifdef _WIN32
    // Only the wording depends on the platform: Windows may raise its own prompt, while elsewhere
    // the user may have to open the port by hand.
    const QString firewall = QStringLiteral("啟用區域網路可能觸發 Windows 防火牆提示。所有請求仍需專屬權杖。");
#else
    const QString firewall = QStringLiteral("啟用區域網路時，防火牆可能需要允許這個連接埠。所有請求仍需專屬權杖。");
#endif
    auto* note = make_label(firewall, QColor(pal::YELLOW), ui_font(8), body);
    note->setContentsMargins(0, 5, 0, 0);
    grid->addWidget(note, 6, 0, 1, both, Qt::AlignLeft);

    auto* address_label = make_label(QStringLiteral("控制頁面網址"), QColor(pal::TEXT), ui_font(9, true), body);
    address_label->setContentsMargins(0, 18, 0, 5);
    grid->addWidget(address_label, 7, 0, 1, both, Qt::AlignLeft);
    address_entry = dialog_entry(&address_var, ui_font(10), 9, body);
    address_entry->setObjectName(QStringLiteral("address"));
    // Read-only, yet still selectable, so the address can also be marked and copied by hand. The
    // text changes through address_var.
    address_entry->setReadOnly(true);
    grid->addWidget(address_entry, 8, 0);
    auto* copy =
        dialog_button(QStringLiteral("複製網址"),
                      flat_look(QColor(pal::PANEL_2), QColor(pal::TEXT), QColor(pal::BORDER), QColor(pal::TEXT)),
                      ui_font(9), 13, 7, body);
    copy->setObjectName(QStringLiteral("copy"));
    grid->addWidget(padded(copy, body, 9, 0, 0, 0), 8, 1);
    connect(copy, &QAbstractButton::clicked, this, [this] { _copy(); });

    auto* overlay_label = make_label(QStringLiteral("OBS 瀏覽器來源"), QColor(pal::TEXT), ui_font(9, true), body);
    overlay_label->setContentsMargins(0, 18, 0, 5);
    grid->addWidget(overlay_label, 9, 0, 1, both, Qt::AlignLeft);
    overlay_entry = dialog_entry(&overlay_var, ui_font(10), 9, body);
    overlay_entry->setObjectName(QStringLiteral("overlay"));
    overlay_entry->setReadOnly(true);
    grid->addWidget(overlay_entry, 10, 0);
    auto* copy_overlay =
        dialog_button(QStringLiteral("複製網址"),
                      flat_look(QColor(pal::PANEL_2), QColor(pal::TEXT), QColor(pal::BORDER), QColor(pal::TEXT)),
                      ui_font(9), 13, 7, body);
    copy_overlay->setObjectName(QStringLiteral("copy_overlay"));
    grid->addWidget(padded(copy_overlay, body, 9, 0, 0, 0), 10, 1);
    connect(copy_overlay, &QAbstractButton::clicked, this, [this] { _copy_overlay(); });
    auto* overlay_note = make_label(QStringLiteral("透明背景的舞台頁面，寬 1920、高 1080。"
                                                   "在 OBS 新增「瀏覽器」來源，貼上網址並設為相同寬高。"),
                                    QColor(pal::MUTED), ui_font(8), body);
    overlay_note->setWordWrap(true);
    overlay_note->setContentsMargins(0, 5, 0, 0);
    // Added without an alignment, so the label takes the full width of both columns and wraps
    // there.
    grid->addWidget(overlay_note, 11, 0, 1, both);

    auto* api = new QWidget(body);
    set_background(api, QColor("#171B28"));
    auto* api_column = new QVBoxLayout(api);
    api_column->setContentsMargins(12, 10, 12, 10);
    api_column->setSpacing(3);
    api_column->addWidget(make_label(QStringLiteral("API 範例"), QColor(pal::GREEN), ui_font(9, true), api));
    api_column->addWidget(make_label(QStringLiteral("POST /api/trigger?token=權杖&id=按鈕ID\n"
                                                    "POST /api/scene?token=權杖&id=場景ID\n"
                                                    "GET  /stage?token=權杖&w=1920&h=1080&audio=1"),
                                     QColor(pal::MUTED), mono_font(8), api));
    grid->addWidget(padded(api, body, 0, 16, 0, 0), 12, 0, 1, both);
    // A fixed 12 pixel gap that keeps the last panel off the lower edge when the body is scrolled
    // to its end.
    grid->addItem(new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), 13, 0);
}

void RemoteControlDialog::_copy() {
    if (!_app.remote_server() || !_app.remote_server()->running()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(address_var.get());
    address_var.set(_app.remote_server()->access_url());
}

// Fetches the address anew before copying, since the text shown dates from when the dialog was
// built. The entry and the clipboard therefore end up with the same address. While the server is
// absent or stopped, both are left alone.
void RemoteControlDialog::_copy_overlay() {
    if (!_app.remote_server() || !_app.remote_server()->running()) return;
    overlay_var.set(_app.remote_server()->overlay_url());
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(overlay_var.get());
}

// Checks the port first and hands over nothing if it fails. Both refusals return without accept(),
// so what the user typed stays in the fields for another try.
void RemoteControlDialog::_apply() {
    // The integer rule every number field follows: digits of any script, "9_600".
    const QByteArray typed = port_var.get().toUtf8();
    const std::optional<long long> read = read_int_text(std::string_view(typed.constData(), std::size_t(typed.size())));
    // The 0 merely gives port a value when nothing could be read; the test below looks at read
    // itself as well.
    const long long port = read.value_or(0);
    if (!read || port < LOWEST_PORT || port > HIGHEST_PORT) {
        warn(this, QStringLiteral("連接埠錯誤"), QStringLiteral("請輸入 1024 到 65535 之間的連接埠。"));
        return;
    }
    // The engine gets the three values in one call. An empty optional means success; otherwise it
    // holds the text to show.
    const std::optional<QString> error =
        _app.apply_remote_settings(enabled_check->isChecked(), port, lan_check->isChecked());
    if (error) {
        error_box(this, QStringLiteral("啟動失敗"), *error);
        return;
    }
    accept();
}

}  // namespace lumetta
