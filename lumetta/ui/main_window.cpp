// The main window: sidebar, header, scene bar, card grid and footer, and what its own
// controls do (scene picker, detection buttons, stage controls, wheel routing).
#include "ui/main_window.h"
#include "ui/app_icon.h"
#include "ui/tray_icon.h"

#include "common/palette.h"
#include "common/qtext.h"
#include "show/stage_vocabulary.h"
#include "ui/board_bar.h"
#include "ui/board_labels.h"
#include "ui/card_grid.h"
#include "ui/history_window.h"
#include "ui/problem_window.h"
#include "dialogs/event_dialog.h"
#include "dialogs/hardware_dialog.h"
#include "dialogs/preferences_dialog.h"
#include "dialogs/remote_dialog.h"
#include "dialogs/scene_dialog.h"
#include "dialogs/sequence_dialog.h"
#include "ui/main_geometry.h"
#include "ui/status_dot.h"
#include "widgets/flat_button.h"
#include "platform/native_text.h"
#include "widgets/fonts.h"
#include "widgets/message_boxes.h"
#include "widgets/widget_helpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace lumetta {

namespace pal = palette;

// Every wheel turn in the application goes to the sidebar or the card grid, by the
// pointer's x alone; windows that scroll themselves say so with a property. Over the main
// window the turn is taken; over another window (the history list) that window's own list
// scrolls as well.
class WheelRouter : public QObject {
public:
    // Owned by the application object, not by the window, so the window's destructor has to remove
    // and delete it itself.
    explicit WheelRouter(MainWindow* window) : QObject(qApp), _window(window) {}

protected:
    // Installed on the application, so it sees each event before its receiver does. Returning true
    // stops the event there; returning false lets it go on as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
        QWidget* top = static_cast<QWidget*>(watched)->window();
        // A window that carries this property is left out entirely: its turn scrolls its own
        // contents and moves nothing in the main window.
        if (top && top->property("lumetta_own_wheel").toBool()) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (top == _window) return _window->_route_mousewheel(wheel->globalPosition().x(), wheel->angleDelta().y());
        // An ignored turn climbs to the parents and passes here again: route it once.
        if (event == _last_event && wheel->timestamp() == _last_timestamp) return false;
        // Address and timestamp are kept together, because a later turn may be an event object at
        // the same address; the address alone would make it look like a repeat.
        _last_event = event;
        _last_timestamp = wheel->timestamp();
        _window->_route_mousewheel(wheel->globalPosition().x(), wheel->angleDelta().y());
        return false;
    }

private:
    MainWindow* _window;
    // Only compared, never dereferenced: the event it points to is gone once its delivery has
    // ended.
    const QEvent* _last_event = nullptr;
    quint64 _last_timestamp = 0;
};

namespace {

FlatLook look(const char* bg, const char* fg, const char* pressed_bg, const char* pressed_fg) {
    return FlatLook{QColor(bg), QColor(fg), QColor(pressed_bg), QColor(pressed_fg), {}, {}};
}

// A check box or radio button in the sidebar's colours.
template <typename Box>
Box* side_toggle(const QString& text, QWidget* parent, bool hand) {
    auto* box = new Box(text, parent);
    box->setFont(ui_font(9));
    // The class name, QCheckBox or QRadioButton, goes to the style maker, so one template serves
    // both kinds of box.
    box->setStyleSheet(toggle_style(Box::staticMetaObject.className(), pal::PANEL));
    if (hand) box->setCursor(Qt::PointingHandCursor);
    return box;
}

QScrollArea* plain_scroll_area(QWidget* parent, const char* bg) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // The widget inside follows the width of the viewport, which is why the horizontal bar can be
    // switched off.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar only when the window is too short for the whole column.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    set_background(area->viewport(), QColor(bg));
    return area;
}

}  // namespace

// The order matters. The questions and choosers are set first, _build() makes the controls, the
// sizes settle, and only then are the cards rendered and the signals connected, since those
// connections use widgets that _build() made. The app learns of the window last, when it is
// complete.
MainWindow::MainWindow(LumettaApp& app) : _app(app) {
    save_file_chooser = [](QWidget* parent, const QString& title, const QString& proposed, const QString& filters) {
        QFileDialog chooser(parent, title, QString(), filters);
        chooser.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an extension gets this one: "show" is saved as "show.json".
        chooser.setDefaultSuffix(QStringLiteral("json"));
        chooser.selectFile(proposed);
        // A cancelled dialog gives an empty string, which export_config() takes as "do nothing".
        return chooser.exec() == QDialog::Accepted ? chooser.selectedFiles().value(0) : QString();
    };
    open_file_chooser = [](QWidget* parent, const QString& title, const QString& filters) {
        return QFileDialog::getOpenFileName(parent, title, QString(), filters);
    };
    ask_yes_no = [](QWidget* parent, const QString& title, const QString& text) {
        return ask_yes_no_box(parent, title, text);
    };
    // Both quit questions go through the ask_yes_no member at the moment they are asked, so
    // replacing that member also changes how these are answered. They hold this window's pointer,
    // and the destructor takes them back.
    _app.confirm_quit_busy = [this] {
        return ask_yes_no(this, QStringLiteral("結束 Lumetta"),
                          QStringLiteral("仍有音效正在播放或流程正在執行，確定要結束嗎？"));
    };
    _app.confirm_quit_unsaved = [this](const QString& reason) {
        return ask_yes_no(
            this, QStringLiteral("設定尚未儲存"),
            QStringLiteral("設定檔無法寫入（") + reason + QStringLiteral("），結束後這次的變更會遺失。仍要結束嗎？"));
    };
    // 1-3: title, size and place, background, default font.
    note_startup_step("建立主視窗");
    setWindowTitle(QString::fromUtf8(APP_NAME));
    // Used when no primary screen is reported. It gives a window of 1180 by 668 at 93, 50, with a
    // minimum size of 820 by 580.
    QSize screen(1366, 768);
    if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry().size();
    const MainGeometry g = main_window_geometry(screen.width(), screen.height());
    resize(g.width, g.height);
    move(g.left, g.top);
    setMinimumSize(g.min_width, g.min_height);
    set_background(this, QColor(pal::BG));
    QApplication::setFont(ui_font(10));

    // 13-15: the layout, then let the toolkit settle its sizes so the grid knows its width.
    note_startup_step("_build");
    _build();
    QCoreApplication::sendPostedEvents();
    // Children get their places now, top down, so the first render knows the grid's real
    // width: a hidden widget's own layout does not follow its new size until it is shown.
    layout()->activate();
    for (QWidget* child : findChildren<QWidget*>())
        if (QLayout* inner = child->layout()) {
            // Invalidated first, because activate() does nothing on a layout that believes it is
            // up to date.
            inner->invalidate();
            inner->activate();
        }
    note_startup_step("_render_cards");
    canvas->_render_cards();

    // The signal carries a text too, but only the colour is used here: the footer's label follows
    // the text on its own.
    connect(&_app, &LumettaApp::status_changed, status_dot,
            [this](const QString&, const QString& color) { status_dot->set_color(QColor(color)); });
    connect(&_app, &LumettaApp::scenes_changed, this, &MainWindow::_refresh_scene_picker);
    connect(&_app, &LumettaApp::detection_changed, this, &MainWindow::_update_detection_button);
    connect(&_app, &LumettaApp::settings_replaced, this, &MainWindow::_reload_bound_controls);
    // closeEvent() refuses each close event, so this connection is what takes the window off the
    // screen when the app reports that it is closing.
    connect(&_app, &LumettaApp::closing, this, &QWidget::hide);
    // Where the desktop has a tray, it is the way back to a window in the background.
    if (QSystemTrayIcon::isSystemTrayAvailable()) _make_tray();
    setWindowIcon(app_icon());
    // Kept last, so that the app is not handed a window whose controls and tray icon are still
    // being made.
    _app.attach_window(this);
}

MainWindow::~MainWindow() {
    // Detached before anything is torn down. The two questions after it capture this window and
    // would otherwise be left pointing at a destroyed object.
    _app.attach_window(nullptr);
    _app.confirm_quit_unsaved = nullptr;
    _app.confirm_quit_busy = nullptr;
    if (_wheel_router) {
        // The router belongs to the application and would outlive the window; a later wheel turn
        // would then reach it with a dead window pointer.
        qApp->removeEventFilter(_wheel_router);
        delete _wheel_router;
    }
}

// A minimized window still counts as visible to Qt, so both have to be asked: here "shown" means
// that the user can see it.
bool MainWindow::window_shown() const { return isVisible() && !isMinimized(); }

void MainWindow::show_window(bool raise_and_focus) {
    // Without raise_and_focus the window is only made visible, and the code asks for neither the
    // front nor the keyboard focus.
    if (!raise_and_focus) {
        show();
        return;
    }
    // show() alone would leave a minimized window minimized.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::withdraw_window() {
    hide();
    // There is no tray icon on a desktop without a tray, so it is told only when it exists.
    if (tray) tray->window_withdrawn();
}

void MainWindow::_make_tray() {
    // A second call keeps the icon already there, so the window has at most one.
    if (!tray) tray = new TrayIcon(_app, this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The close box hides to the background or closes, as the engine decides.
    event->ignore();
    _app.request_close();
}

// Makes a flat, left-aligned sidebar entry and appends it to the parent's layout if there is one,
// so the order of the calls is the order on screen. An active entry has its own background and a
// bold font. The command may be empty; a click then does nothing.
FlatButton* MainWindow::_side_button(QWidget* parent, const QString& text, std::function<void()> command, bool active) {
    FlatLook l = active ? look("#242139", pal::TEXT, pal::PANEL_2, pal::TEXT)
                        : look(pal::PANEL, pal::MUTED, pal::PANEL_2, pal::TEXT);
    auto* button = new FlatButton(text, l, parent);
    button->setFont(ui_font(10, active));
    button->set_padding(24, 6);
    button->set_alignment(Qt::AlignLeft);
    QObject::connect(button, &QAbstractButton::clicked, this, [command = std::move(command)] {
        if (command) command();
    });
    if (parent->layout()) parent->layout()->addWidget(button);
    return button;
}

namespace {

// Puts w into the sidebar column inside a holder with these margins.
void add_padded(QWidget* column, QWidget* w, int left, int top, int right, int bottom) {
    // A box layout has no margins per item, so each control gets a holder whose layout carries
    // them. The column must already have its layout, since the holder is appended to it.
    auto* holder = new QWidget(column);
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(left, top, right, bottom);
    l->addWidget(w);
    column->layout()->addWidget(holder);
}

}  // namespace

// Puts the sidebar, of fixed width, on the left and gives the rest to the main area. In that area
// only the board stretches, so a taller window shows more cards while header, scene bar and status
// line keep their heights. The sidebar is built first, and some of its steps meet controls that do
// not exist yet.
void MainWindow::_build() {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(_build_sidebar());

    auto* main_area = new QWidget(this);
    set_background(main_area, QColor(pal::BG));
    auto* main_layout = new QVBoxLayout(main_area);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);
    outer->addWidget(main_area, 1);

    main_layout->addWidget(_build_header(main_area));
    main_layout->addWidget(_build_scene_bar(main_area));
    main_layout->addWidget(_build_board(main_area), 1);
    // Installed once the sidebar and the grid exist, the two places a turn can be routed to.
    _wheel_router = new WheelRouter(this);
    qApp->installEventFilter(_wheel_router);
    main_layout->addWidget(_build_status_line(main_area));
}

QWidget* MainWindow::_build_sidebar() {
    sidebar_host = new QWidget(this);
    // The wheel routing uses this host's width as the border between sidebar and cards.
    sidebar_host->setFixedWidth(235);
    set_background(sidebar_host, QColor(pal::PANEL));
    auto* side_layout = new QVBoxLayout(sidebar_host);
    side_layout->setContentsMargins(0, 0, 0, 0);
    side_canvas = plain_scroll_area(sidebar_host, pal::PANEL);
    side_layout->addWidget(side_canvas);
    auto* column = new QWidget();
    set_background(column, QColor(pal::PANEL));
    // The layout has to be on the column before the section builders run, because they append to
    // column->layout().
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The scroll area takes ownership of the column, which is why it was created without a parent.
    side_canvas->setWidget(column);

    _build_logo(column);
    _build_navigation(column);
    _build_run_controls(column);
    _build_stage_controls(column);
    _build_live_tip(column);
    // Takes up the height left over, so the sections stay packed at the top of a tall window.
    col->addStretch(1);
    return sidebar_host;
}

void MainWindow::_build_logo(QWidget* column) {
    auto* logo_row = new QWidget(column);
    auto* logo = new QHBoxLayout(logo_row);
    logo->setContentsMargins(20, 16, 20, 12);
    logo->setSpacing(11);
    auto* badge = make_label(QStringLiteral("LU"), Qt::white, latin_font(11, true), logo_row, QColor(pal::ACCENT));
    badge->setAlignment(Qt::AlignCenter);
    {
        // Sized from the font, so the badge grows with it: three digits wide plus 8 pixels, and
        // two lines high.
        const QFontMetrics fm(badge->font());
        badge->setFixedSize(fm.horizontalAdvance(QLatin1Char('0')) * 3 + 8, fm.height() * 2);
    }
    auto* logo_text = new QVBoxLayout();
    logo_text->setSpacing(0);
    logo_text->addWidget(make_label(QStringLiteral("MIRVANE"), QColor(pal::MUTED), latin_font(8, true), logo_row));
    logo_text->addWidget(make_label(QStringLiteral("LUMETTA"), QColor(pal::TEXT), latin_font(15, true), logo_row));
    logo->addWidget(badge);
    logo->addLayout(logo_text, 1);
    column->layout()->addWidget(logo_row);
}

void MainWindow::_build_navigation(QWidget* column) {
    auto* buttons = new QWidget(column);
    auto* buttons_layout = new QVBoxLayout(buttons);
    buttons_layout->setContentsMargins(10, 0, 10, 0);
    buttons_layout->setSpacing(2);
    // The entry for the page already in view: drawn as active and given no command.
    _side_button(buttons, QStringLiteral("觸發面板"), nullptr, true);
    _side_button(buttons, QStringLiteral("顯示舞台視窗"), [this] { _app.show_stage(); });
    _side_button(buttons, QStringLiteral("清除舞台"), [this] { _app.clear_all(); });
    _side_button(buttons, QStringLiteral("場景管理"), [this] { show_scenes(); });
    _side_button(buttons, QStringLiteral("組合流程"), [this] { show_sequences(); });
    _side_button(buttons, QStringLiteral("自動事件"), [this] { show_events(); });
    _side_button(buttons, QStringLiteral("擴充按鈕"), [this] { show_hardware(); });
    _side_button(buttons, QStringLiteral("遠端控制"), [this] { show_remote_control(); });
    _side_button(buttons, QStringLiteral("匯出設定備份"), [this] { export_config(); });
    _side_button(buttons, QStringLiteral("匯入設定備份"), [this] { import_config(); });
    _side_button(buttons, QStringLiteral("偏好設定"), [this] { show_preferences(); });
    column->layout()->addWidget(buttons);
}

// Detection, running in the background, hiding and quitting.
void MainWindow::_build_run_controls(QWidget* column) {
    // Made without text or colours; _update_detection_button() below fills in both from the app's
    // state.
    detection_button = new FlatButton(QString(), FlatLook{}, column);
    detection_button->setFont(ui_font(9, true));
    detection_button->set_padding(14, 10);
    detection_button->set_alignment(Qt::AlignLeft);
    QObject::connect(detection_button, &QAbstractButton::clicked, this, [this] { _app.toggle_detection(); });
    add_padded(column, detection_button, 20, 8, 20, 4);
    // At this point only the sidebar's button exists. The one in the scene bar is made later and
    // calls for its own update.
    _update_detection_button();

    background_check = side_toggle<QCheckBox>(QStringLiteral("關閉視窗後在背景執行"), column, false);
    background_check->setChecked(_app.setting(setting::run_in_background));
    // Connected to clicked, which only a user's press emits. Setting the box from code, as
    // _reload_bound_controls() does, therefore never writes the setting back.
    QObject::connect(background_check, &QCheckBox::clicked, this,
                     [this] { _app._toggle_background_setting(background_check->isChecked()); });
    add_padded(column, background_check, 20, 6, 20, 0);

    // Side by side: the stage controls below stay in view at the first-run size.
    auto* pair = new QWidget(column);
    auto* pair_row = new QHBoxLayout(pair);
    pair_row->setContentsMargins(0, 0, 0, 0);
    pair_row->setSpacing(4);
    auto* hide_button =
        new FlatButton(QStringLiteral("隱藏到背景"), look(pal::PANEL_2, pal::TEXT, pal::BORDER, pal::TEXT), pair);
    hide_button->setFont(ui_font(9));
    hide_button->set_padding(6, 8);
    QObject::connect(hide_button, &QAbstractButton::clicked, this, [this] { _app.hide_to_background(); });
    auto* quit_button =
        new FlatButton(QStringLiteral("結束 Lumetta"), look(pal::PANEL, pal::RED, pal::PANEL_2, pal::RED), pair);
    quit_button->setFont(ui_font(9));
    quit_button->set_padding(6, 8);
    QObject::connect(quit_button, &QAbstractButton::clicked, this, [this] { _app.quit(); });
    // Whole words on both, even beside the column's scroll bar.
    hide_button->setMinimumWidth(hide_button->sizeHint().width());
    quit_button->setMinimumWidth(quit_button->sizeHint().width());
    pair_row->addWidget(hide_button, 1);
    pair_row->addWidget(quit_button, 1);
    add_padded(column, pair, 20, 8, 20, 0);
}

// The stage background, stay-on-top and full screen.
void MainWindow::_build_stage_controls(QWidget* column) {
    auto* divider = new QWidget(column);
    divider->setFixedHeight(1);
    set_background(divider, QColor(pal::BORDER));
    add_padded(column, divider, 20, 14, 20, 12);

    add_padded(column, make_label(QStringLiteral("舞台背景"), QColor(pal::MUTED), ui_font(9, true), column), 24, 0, 20,
               4);
    // Each button's id is its position in STAGE_MODES. mode_value() and _reload_bound_controls()
    // both rely on that to get from button to mode and back.
    mode_group = new QButtonGroup(column);
    const std::optional<StageMode> mode = _app.setting(setting::stage_mode);
    for (int i = 0; i < int(STAGE_MODES.size()); ++i) {
        auto* radio = side_toggle<QRadioButton>(stage_mode_label(STAGE_MODES[i]), column, true);
        mode_group->addButton(radio, i);
        // The setting may be empty; it then equals none of the modes and no button starts out
        // checked.
        radio->setChecked(mode == STAGE_MODES[i]);
        add_padded(column, radio, 23, 2, 20, 2);
    }
    // The id is ignored here because _change_stage_mode() reads the checked button again through
    // mode_value().
    QObject::connect(mode_group, &QButtonGroup::idClicked, this, [this](int) { _change_stage_mode(); });

    topmost_check = side_toggle<QCheckBox>(QStringLiteral("舞台永遠置頂"), column, true);
    topmost_check->setChecked(_app.setting(setting::topmost));
    QObject::connect(topmost_check, &QCheckBox::clicked, this, [this] { _toggle_topmost(); });
    add_padded(column, topmost_check, 20, 8, 20, 0);

    auto* full_button = new FlatButton(QStringLiteral("全螢幕舞台  F11"),
                                       look(pal::PANEL_2, pal::TEXT, pal::BORDER, pal::TEXT), column);
    full_button->setObjectName(QStringLiteral("fullscreen_button"));
    full_button->setFont(ui_font(9));
    full_button->set_padding(12, 8);
    QObject::connect(full_button, &QAbstractButton::clicked, this, [this] { _app.toggle_stage_fullscreen(); });
    add_padded(column, full_button, 20, 8, 20, 0);
}

void MainWindow::_build_live_tip(QWidget* column) {
    auto* tip = new QWidget(column);
    set_background(tip, QColor(pal::INSET));
    auto* tip_layout = new QVBoxLayout(tip);
    tip_layout->setContentsMargins(12, 10, 12, 10);
    tip_layout->setSpacing(2);
    tip_layout->addWidget(make_label(QStringLiteral("直播小提示"), QColor(pal::GREEN), ui_font(9, true), tip));
    tip_layout->addWidget(make_label(QStringLiteral("在 OBS 加入「視窗擷取」"), QColor(pal::MUTED), ui_font(8), tip));
    tip_layout->addWidget(make_label(QStringLiteral("選擇 Lumetta｜舞台輸出"), QColor(pal::MUTED), ui_font(8), tip));
    add_padded(column, tip, 14, 14, 14, 14);
}

QWidget* MainWindow::_build_header(QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(34, 28, 34, 20);
    header_layout->setSpacing(0);  // the gaps are the ones given below
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    titles->addWidget(make_label(QStringLiteral("觸發面板"), QColor(pal::TEXT), ui_font(23, true), header));
    titles->addWidget(make_label(QStringLiteral("點擊按鈕或使用全域快捷鍵，即時播放你的創作素材"), QColor(pal::MUTED),
                                 ui_font(10), header));
    // The titles take the spare width, which pushes the two buttons to the right edge.
    header_layout->addLayout(titles, 1);
    auto* history_button =
        new FlatButton(QStringLiteral("觸發紀錄"), look(pal::PANEL_2, pal::TEXT, pal::BORDER, pal::TEXT), header);
    history_button->setFont(ui_font(9));
    history_button->set_padding(16, 10);
    QObject::connect(history_button, &QAbstractButton::clicked, this, [this] { show_history(); });
    auto* add_button = new FlatButton(QStringLiteral("＋ 新增按鈕"),
                                      look(pal::ACCENT, "#FFFFFF", pal::ACCENT_PRESSED, "#FFFFFF"), header);
    add_button->setFont(ui_font(10, true));
    add_button->set_padding(20, 11);
    // The grid is looked up at the click, not now: this header is built before the board that
    // creates it.
    QObject::connect(add_button, &QAbstractButton::clicked, this, [this] { canvas->add_cue(); });
    header_layout->addWidget(history_button, 0, Qt::AlignVCenter);
    header_layout->addSpacing(10);
    header_layout->addWidget(add_button, 0, Qt::AlignVCenter);
    return header;
}

QWidget* MainWindow::_build_scene_bar(QWidget* parent) {
    auto* scene_holder = new QWidget(parent);
    auto* scene_holder_layout = new QVBoxLayout(scene_holder);
    scene_holder_layout->setContentsMargins(34, 0, 34, 12);
    auto* scene_bar = new QWidget(scene_holder);
    set_background(scene_bar, QColor(pal::PANEL_2));
    auto* bar = new QHBoxLayout(scene_bar);
    bar->setContentsMargins(14, 8, 14, 8);
    bar->setSpacing(10);
    bar->addWidget(make_label(QStringLiteral("目前場景"), QColor(pal::MUTED), ui_font(9, true), scene_bar));
    scene_picker = new QComboBox(scene_bar);
    scene_picker->setEditable(false);
    // Twenty characters when there is room, down to ten at the narrowest window.
    scene_picker->setMinimumContentsLength(10);
    // The box is sized by the minimum length above and not by the longest scene name, so a long
    // name cannot widen the window.
    scene_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    scene_picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The size hint covers ten characters, and ten more widths of "x" are added to it, which gives
    // room for about twenty.
    scene_picker->setMaximumWidth(scene_picker->sizeHint().width() +
                                  10 * scene_picker->fontMetrics().horizontalAdvance(QLatin1Char('x')));
    // activated comes only from a choice the user makes. Filling the box or setting its index from
    // code does not switch the scene.
    QObject::connect(scene_picker, &QComboBox::activated, this, [this](int) { _scene_picker_changed(); });
    bar->addWidget(scene_picker);
    bar->addStretch(1);
    auto* manage_button =
        new FlatButton(QStringLiteral("管理場景"), look(pal::PANEL_2, pal::TEXT, pal::BORDER, pal::TEXT), scene_bar);
    manage_button->setFont(ui_font(10));
    QObject::connect(manage_button, &QAbstractButton::clicked, this, [this] { show_scenes(); });
    header_detection_button = new FlatButton(QString(), FlatLook{}, scene_bar);
    header_detection_button->setFont(ui_font(9, true));
    header_detection_button->set_padding(14, 6);
    QObject::connect(header_detection_button, &QAbstractButton::clicked, this, [this] { _app.toggle_detection(); });
    // The second call of its kind while building: this one gives the scene bar's button its first
    // text and colours.
    _update_detection_button();
    scene_count_label = make_label(QString(), QColor(pal::MUTED), ui_font(8), scene_bar);
    // At the narrowest window the counter gives way first; the buttons keep their words.
    scene_count_label->setMinimumWidth(0);
    // With the Ignored policy the label's text claims no width of its own, so it is the part that
    // shrinks.
    scene_count_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scene_count_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    manage_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header_detection_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bar->addWidget(scene_count_label, 1);
    bar->addWidget(header_detection_button);
    bar->addWidget(manage_button);
    scene_holder_layout->addWidget(scene_bar);
    // Called at the end because it fills both the picker and the counter, and passes over either
    // one if it does not exist yet.
    _refresh_scene_picker();
    return scene_holder;
}

// The bar with the search and the card size, and under it the cards.
QWidget* MainWindow::_build_board(QWidget* parent) {
    auto* board = new QWidget(parent);
    auto* board_layout = new QVBoxLayout(board);
    board_layout->setContentsMargins(0, 0, 0, 0);
    board_layout->setSpacing(0);
    auto* grid_holder = new QWidget(board);
    auto* grid_layout = new QHBoxLayout(grid_holder);
    grid_layout->setContentsMargins(34, 0, 12, 0);
    // Created before the bar, which needs a reference to it, although the bar is shown above it;
    // the order on screen comes from the addWidget calls below.
    canvas = new CardGrid(_app, grid_holder);
    grid_layout->addWidget(canvas);
    board_bar = new BoardBar(_app, *canvas, board);
    board_layout->addWidget(padded(board_bar, board, 34, 0, 34, 10));
    board_layout->addWidget(grid_holder, 1);
    return board;
}

// The status line: the dot, the status text and "停止全部".
QWidget* MainWindow::_build_status_line(QWidget* parent) {
    auto* footer = new QWidget(parent);
    footer->setFixedHeight(38);
    set_background(footer, QColor(pal::PANEL_2));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(18, 0, 14, 0);
    row->setSpacing(6);
    status_dot = new StatusDot(footer);
    // The status signal is connected only at the end of the constructor, so a colour set earlier
    // is picked up here. With none set, the dot keeps its own.
    if (!_app.status_color().isEmpty()) status_dot->set_color(QColor(_app.status_color()));
    auto* text = make_label(_app.status_var().get(), QColor(pal::MUTED), ui_font(8), footer);
    text->setObjectName(QStringLiteral("status_text"));
    // The label follows the status text directly from here on; the window takes no part in later
    // changes.
    QObject::connect(&_app.status_var(), &ObservableText::changed, text, &QLabel::setText);
    auto* stop_button =
        new FlatButton(QStringLiteral("停止全部"), look(pal::PANEL_2, pal::MUTED, pal::PANEL_2, pal::TEXT), footer);
    stop_button->setFont(ui_font(8));
    QObject::connect(stop_button, &QAbstractButton::clicked, this, [this] { _app.clear_all(); });
    problem_badge = new FlatButton(QString(), look(pal::RED, pal::BG, "#FF8391", pal::BG), footer);
    problem_badge->setObjectName(QStringLiteral("problem_badge"));
    problem_badge->setFont(ui_font(8, true));
    problem_badge->set_padding(8, 3);
    problem_badge->setToolTip(QStringLiteral("查看本次執行的問題"));
    // Shared by the first update and the signal, so the badge is right from the start. It is
    // hidden at zero unread problems; with three it reads "⚠ 3".
    auto update_badge = [this] {
        const int unread = _app.unread_problems();
        problem_badge->setText(QStringLiteral("⚠ %1").arg(unread));
        problem_badge->setVisible(unread > 0);
    };
    update_badge();
    QObject::connect(&_app, &LumettaApp::problems_changed, problem_badge, update_badge);
    QObject::connect(problem_badge, &QAbstractButton::clicked, this, [this] { show_problems(); });
    row->addWidget(status_dot);
    row->addWidget(text, 1);
    row->addWidget(problem_badge);
    row->addWidget(stop_button);
    return footer;
}

// Rebuilds the picker from the show's scenes, selects the active one and counts its cues. It runs
// once while the scene bar is built and again at each scenes_changed.
void MainWindow::_refresh_scene_picker() {
    scene_display_map = scene_picker_labels(_app.show().scenes);
    if (scene_picker) {
        // clear() and addItem() move the current index as they go; blocking keeps those passing
        // states from being announced.
        QSignalBlocker block(scene_picker);
        scene_picker->clear();
        // With no scenes nothing is selected. Otherwise the first entry stands in when the active
        // scene's id is not in the list.
        int shown = scene_display_map.empty() ? -1 : 0;
        for (std::size_t i = 0; i < scene_display_map.size(); ++i) scene_picker->addItem(scene_display_map[i].first);
        for (std::size_t i = 0; i < scene_display_map.size(); ++i)
            if (scene_display_map[i].second == _app.show().active_scene_id) {
                shown = static_cast<int>(i);
                break;
            }
        scene_picker->setCurrentIndex(shown);
    }
    if (scene_count_label) {
        // Counts the cues of the active scene in the show itself, not the cards in view, so a
        // search does not change the number.
        const auto count = std::count_if(_app.show().cues.begin(), _app.show().cues.end(),
                                         [this](const Cue& c) { return c.scene_id == _app.show().active_scene_id; });
        scene_count_label->setText(QStringLiteral("%1 個按鈕").arg(count));
    }
}

// Goes from the chosen label back to a scene id through the list that filled the box. The first
// equal label wins, so the labels have to be distinct.
void MainWindow::_scene_picker_changed() {
    if (!scene_picker) return;
    const QString label = scene_picker->currentText();
    for (const auto& [l, id] : scene_display_map) {
        if (l == label) {
            _app.set_active_scene(id);
            return;
        }
    }
}

// Sets text and colours of both detection buttons from the app's state, so they cannot disagree.
// Either may still be missing while the window is being built, hence the two checks.
void MainWindow::_update_detection_button() {
    const bool detection_enabled = _app.detection_enabled();
    const FlatLook on{QColor("#173127"), QColor(pal::GREEN), QColor("#1D4234"), QColor(pal::GREEN), {}, {}};
    const FlatLook off{QColor("#342A18"), QColor(pal::YELLOW), QColor("#453820"), QColor(pal::YELLOW), {}, {}};
    if (detection_button) {
        detection_button->setText(detection_enabled ? QStringLiteral("● 偵測中｜按此停止")
                                                    : QStringLiteral("○ 已停止｜按此啟動"));
        detection_button->set_look(detection_enabled ? on : off);
    }
    if (header_detection_button) {
        header_detection_button->setText(detection_enabled ? QStringLiteral("● 偵測中｜停止")
                                                           : QStringLiteral("○ 已停止｜啟動"));
        header_detection_button->set_look(detection_enabled ? on : off);
    }
}

// Scrolls the sidebar or the cards, chosen by the pointer's x alone. It returns true once both
// exist, even when the turn is too small to move anything, and over the main window that means the
// turn goes no further.
bool MainWindow::_route_mousewheel(double global_x, int delta) {
    if (!sidebar_host || !canvas) return false;
    // In screen coordinates, as the pointer is. With the sidebar's left edge at 100 the border is
    // 335: a pointer at 335 scrolls the sidebar, one at 336 the cards.
    const double edge = sidebar_host->mapToGlobal(QPoint(0, 0)).x() + sidebar_host->width();
    QScrollArea* target = global_x <= edge ? side_canvas : canvas;
    const int units = wheel_units(delta);
    if (units != 0) {
        QScrollBar* bar = target->verticalScrollBar();
        // One unit moves a tenth of the visible height, 60 pixels in a view 600 high. A view under
        // 10 pixels high would give 0, so the step is at least 1.
        const int step = std::max(1, target->viewport()->height() / 10);
        // Positive units scroll down. The scroll bar keeps the value within its range, so no limit
        // is needed here.
        bar->setValue(bar->value() + units * step);
    }
    return true;
}

std::optional<StageMode> MainWindow::mode_value() const {
    const int id = mode_group->checkedId();
    // checkedId() is -1 while no button is checked; the saved setting answers then, and that may
    // be empty too.
    if (id >= 0 && id < int(STAGE_MODES.size())) return STAGE_MODES[id];
    return _app.setting(setting::stage_mode);
}

bool MainWindow::topmost_value() const { return topmost_check->isChecked(); }

void MainWindow::_change_stage_mode() {
    // With neither a checked button nor a saved mode there is nothing to pass on, and the stage
    // stays as it is.
    if (const auto mode = mode_value()) _app._change_stage_mode(*mode);
}

void MainWindow::_toggle_topmost() { _app._toggle_topmost(topmost_value()); }

QWidget* MainWindow::show_problems() {
    auto* window = new ProblemWindow(_app, this);
    window->show();
    return window;
}

QWidget* MainWindow::show_history() {
    // Each call opens a new window with the history as it stands now. It deletes itself when
    // closed, so the returned pointer is good only until then.
    auto* window = new HistoryWindow(_app, this);
    window->show();
    return window;
}

// The managers and the settings dialogs are windows of their own, deleted when closed.
void MainWindow::show_scenes() { scenes_dialog = open_dialog(new SceneManagerDialog(this, _app)); }
void MainWindow::show_sequences() { sequences_dialog = open_dialog(new SequenceManagerDialog(this, _app)); }
void MainWindow::show_events() { events_dialog = open_dialog(new EventManagerDialog(this, _app)); }
void MainWindow::show_hardware() { hardware_dialog = open_dialog(new HardwareDialog(this, _app)); }
void MainWindow::show_remote_control() { remote_dialog = open_dialog(new RemoteControlDialog(this, _app)); }
// Unlike the dialogs above, which are constructed anew at each call, open preferences are brought
// to the front and no second copy is made.
void MainWindow::show_preferences() {
    if (preferences_dialog) {
        preferences_dialog->raise();
        preferences_dialog->activateWindow();
        return;
    }
    preferences_dialog = open_dialog(new PreferencesDialog(this, _app));
}
void MainWindow::_reload_bound_controls() {
    // Quietly: these reflect the imported settings, they do not change them.
    const QSignalBlocker background(background_check), topmost(topmost_check), modes(mode_group);
    background_check->setChecked(_app.setting(setting::run_in_background));
    topmost_check->setChecked(_app.setting(setting::topmost));
    const std::optional<StageMode> mode = _app.setting(setting::stage_mode);
    for (int i = 0; i < int(STAGE_MODES.size()); ++i)
        if (mode == STAGE_MODES[i]) mode_group->button(i)->setChecked(true);
}

void MainWindow::export_config() {
    const QString file =
        save_file_chooser(this, QStringLiteral("匯出 Lumetta 設定"), QStringLiteral("lumetta-backup.json"),
                          QStringLiteral("JSON 設定檔 (*.json)"));
    // An empty path means that the dialog was cancelled, which is not an error and shows nothing.
    if (file.isEmpty()) return;
    // The app returns a text only on failure; a successful export ends without a message.
    if (auto error = _app.export_config_to(platform::path_from_text(file.toStdString())))
        error_box(this, QStringLiteral("匯出失敗"), *error);
}

void MainWindow::import_config() {
    const QString file = open_file_chooser(this, QStringLiteral("匯入 Lumetta 設定"),
                                           QStringLiteral("JSON 設定檔 (*.json);;所有檔案 (*.*)"));
    if (file.isEmpty()) return;
    // The file is read in full before the question is asked, so a file that cannot be read is
    // reported at once and the present settings stay untouched.
    auto read = read_backup_file(platform::path_from_text(file.toStdString()));
    if (auto* error = std::get_if<std::string>(&read)) {
        error_box(this, QStringLiteral("匯入失敗"), QStringLiteral("無法讀取這份設定：\n") + q(*error));
        return;
    }
    BackupContents& contents = std::get<BackupContents>(read);
    // The number comes from the file that was read, so the user sees what is about to arrive
    // before agreeing to the replacement.
    const QString question =
        QStringLiteral("將匯入 %1 個按鈕並取代目前設定，確定繼續嗎？").arg(contents.data.cues.size());
    if (!ask_yes_no(this, QStringLiteral("取代目前設定"), question)) return;
    // The contents are moved into the app, so this has to stay the last use of them.
    _app.apply_import(std::move(contents));
}

}  // namespace lumetta
