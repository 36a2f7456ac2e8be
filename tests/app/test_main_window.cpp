/*
 * Exercises the main window end to end: board of cue cards, search bar, sidebar, scene picker,
 * tray, history, backups and file drops. Pure helpers are checked from data tables; the window
 * tests build an AppFixture or a Board, change the show through EngineAccess or the app's own
 * calls, and then read the widgets, the status text or the configuration file. A direct write
 * through EngineAccess reaches the cards only with a render, so those tests call _render_cards or
 * a method that leads to one. Results that arrive through the event loop are awaited with the QTRY
 * macros or qWait. Dialogs are replaced by callbacks that record their words and return a prepared
 * answer.
 */
#include "app_fixture.h"

#include "common/palette.h"
#include "dialogs/preferences_dialog.h"
#include "ui/board_labels.h"
#include "ui/cue_card.h"
#include "widgets/flat_button.h"
#include "ui/history_window.h"
#include "ui/main_geometry.h"
#include "ui/tray_icon.h"
#include "widgets/message_boxes.h"
#include "common/qtext.h"

#include "show/config_file.h"
#include "show/cue_search.h"
#include "ui/board_bar.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QListWidget>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <functional>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif

using namespace lumetta;
using lumetta::test::EngineAccess;

namespace {

// The cards on show, in reading order: the grid reuses card widgets, so their order as
// children says nothing.
QList<CueCard*> cards_of(const AppFixture& f) {
    QList<CueCard*> out;
    // isVisibleTo asks whether the card would show if the frame did, so the list is right even in
    // tests that never show the window. Card widgets kept hidden for reuse drop out here.
    for (CueCard* w : f.grid()->cards->findChildren<CueCard*>("card"))
        if (w->isVisibleTo(f.grid()->cards)) out << w;
    // Pairs compare y first and x second, so cards of one row, which share their y, come out left
    // to right before the next row starts.
    std::sort(out.begin(), out.end(),
              [](const CueCard* a, const CueCard* b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
    return out;
}

// These are the names as the cards carry them, after any shortening, and only for cards on show.
// In a big scene that is the part in view and not the whole list.
QStringList card_names(const AppFixture& f) {
    QStringList names;
    for (CueCard* card : cards_of(f)) names << card->content().name;
    return names;
}

// Unlike card_names, this walks the stored list itself, across every scene and in saved order, so
// it also shows where cues of a scene not on show stand.
std::vector<std::string> ids(const LumettaApp& app) {
    std::vector<std::string> out;
    for (const Cue& c : app.show().cues) out.push_back(c.id);
    return out;
}

struct ProgramFiles {
    static QByteArray read(const QString& path) {
        QFile f(path);
        // A file that cannot be opened reads as empty bytes, so a check that looks for a setting
        // with contains() fails then, instead of passing on nothing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

}  // namespace

// Qt Test runs the private slots one by one and feeds a slot from the one of the same name ending
// in _data, once per row. The class has no fields, so nothing passes between tests through the
// object. The process environment is shared, though: a test that points APPDATA at its own folder
// must do so before it builds the Board that reads it.
class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // 中 keeps the first rule (2 columns from 520 px, 3 from 860) and goes on at its pace; a
    // 1920 px window leaves the grid about 1620 px: 3, 5 and 7 columns for 大, 中 and 小.
    void columns_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<CardSize>("size");
        QTest::addColumn<int>("columns");
        // The rows sit on both sides of each change. They agree with one rule per size: two
        // columns from a first width, then one more per fixed step. Medium starts at 520 and steps
        // by 340, large at 860 by 560, small at 360 by 230. So 3840 px in small gives 2 + (3840 -
        // 360) / 230 = 2 + 15 = 17, and 1620 px in medium gives 2 + 1100 / 340 = 5. Zero and
        // negative widths still give one column.
        const struct {
            int width;
            CardSize size;
            int columns;
        } rows[] = {{-5, CardSize::medium, 1},   {0, CardSize::medium, 1},    {519, CardSize::medium, 1},
                    {520, CardSize::medium, 2},  {859, CardSize::medium, 2},  {860, CardSize::medium, 3},
                    {1199, CardSize::medium, 3}, {1200, CardSize::medium, 4}, {1620, CardSize::medium, 5},
                    {859, CardSize::large, 1},   {860, CardSize::large, 2},   {1419, CardSize::large, 2},
                    {1420, CardSize::large, 3},  {1620, CardSize::large, 3},  {359, CardSize::small, 1},
                    {360, CardSize::small, 2},   {589, CardSize::small, 2},   {590, CardSize::small, 3},
                    {1620, CardSize::small, 7},  {3840, CardSize::small, 17}, {3840, CardSize::large, 7}};
        for (const auto& r : rows)
            QTest::newRow(qPrintable(QString("%1 %2").arg(QString::number(r.width), card_size_label(r.size))))
                << r.width << r.size << r.columns;
    }
    void columns() {
        QFETCH(int, width);
        QFETCH(CardSize, size);
        QFETCH(int, columns);
        QCOMPARE(CardGrid::_columns_for_width(width, size), columns);
        // The size has a default, and this holds it to medium: the call with a width alone must
        // answer as the call that names medium.
        if (size == CardSize::medium) QCOMPARE(CardGrid::_columns_for_width(width), columns);
    }

    void summary_data() {
        QTest::addColumn<QStringList>("fields");  // sound, image, text, external, effect
        QTest::addColumn<QString>("summary");
        // The last field is the effect's word. 無 stands for no effect and adds nothing to the
        // summary, so a cue with four empty fields and 無 gets the sentence for a cue without
        // material.
        QTest::newRow("nothing") << QStringList{"", "", "", "", "無"} << "尚未指定素材";
        QTest::newRow("sound and flash") << QStringList{"a.mp3", "", "", "", "閃光"} << "音效  ·  閃光";
        QTest::newRow("everything") << QStringList{"a", "b", "c", "BTN1", "彩紙+震動"}
                                    << "音效  ·  圖片  ·  文字  ·  外接:BTN1  ·  彩紙+震動";
        // Twelve characters is the longest code shown whole. One more and it is cut to eleven plus
        // the ellipsis, so the cut form is again twelve long: ABCDEFGHIJKLM becomes ABCDEFGHIJK….
        QTest::newRow("code of 12") << QStringList{"", "", "", "ABCDEFGHIJKL", "無"} << "外接:ABCDEFGHIJKL";
        QTest::newRow("code of 13") << QStringList{"", "", "", "ABCDEFGHIJKLM", "無"} << "外接:ABCDEFGHIJK…";
        // The limit counts characters, not bytes. These thirteen take 39 bytes in UTF-8, and still
        // eleven of them stay; a cut by bytes would keep fewer or split one in the middle.
        QTest::newRow("wide code of 13") << QStringList{"", "", "", "一二三四五六七八九十壹貳參", "無"}
                                         << "外接:一二三四五六七八九十壹…";
    }
    void summary() {
        QFETCH(QStringList, fields);
        QFETCH(QString, summary);
        Cue c;
        c.sound = fields[0].toStdString();
        c.image = fields[1].toStdString();
        c.text = fields[2].toStdString();
        c.external_code = fields[3].toStdString();
        // The effect goes from its word to an EffectText and back to words inside card_summary, so
        // the row with 彩紙+震動 also shows that a combined effect survives the trip in the same
        // order.
        c.effect = EffectText::from_word(fields[4].toStdString());
        QCOMPARE(card_summary(c), summary);
    }

    // The tooltip tells the whole of a name the card cuts short, as plain text.
    void card_tooltip_data() {
        QTest::addColumn<QStringList>("fields");  // name, hotkey, external code
        QTest::addColumn<QString>("shown");
        // Four characters twenty times make a name of 80, which the tooltip must give in full.
        const QString longest = QString("開場音效").repeated(20);
        QTest::newRow("name only") << QStringList{longest, "", ""} << longest;
        QTest::newRow("key and code") << QStringList{"掌聲", "Ctrl+F2", "BTN1"}
                                      << "掌聲\n觸發按鍵：Ctrl+F2\n擴充按鈕代碼：BTN1";
        QTest::newRow("markup") << QStringList{"<b>粗</b> & <img src=x>", "", "<i>"}
                                << "<b>粗</b> & <img src=x>\n擴充按鈕代碼：<i>";
    }
    void card_tooltip() {
        QFETCH(QStringList, fields);
        QFETCH(QString, shown);
        Cue c;
        c.name = fields[0].toStdString();
        c.hotkey = fields[1].toStdString();
        c.external_code = fields[2].toStdString();
        // The tooltip is rich text, so it is read back through a document that interprets it.
        // Escaped user text returns exactly as typed; an unescaped <b> would be taken as a tag and
        // vanish from the plain text, and the markup row would fail. Line breaks in the expected
        // text likewise come from the tooltip's markup.
        QTextDocument document;
        document.setHtml(lumetta::card_tooltip(c));
        QCOMPARE(document.toPlainText(), shown);
    }

    void picker_labels() {
        // Three scenes share one name, and they need not be neighbours. The first keeps the bare
        // name and each later one gets two spaces and the first five characters of its id in
        // brackets, so bbbbb222 shows as [bbbbb]. The id beside each label is always the whole
        // one.
        const std::vector<LumettaScene> scenes{{"aaaaa111", "舞台", "#000000", ""},
                                               {"bbbbb222", "舞台", "#000000", ""},
                                               {"ccccc333", "其他", "#000000", ""},
                                               {"ddddd444", "舞台", "#000000", ""}};
        const auto labels = scene_picker_labels(scenes);
        QCOMPARE(labels.size(), std::size_t(4));
        QCOMPARE(labels[0], (std::pair<QString, std::string>{"舞台", "aaaaa111"}));
        QCOMPARE(labels[1], (std::pair<QString, std::string>{"舞台  [bbbbb]", "bbbbb222"}));
        QCOMPARE(labels[2].first, QString("其他"));
        QCOMPARE(labels[3], (std::pair<QString, std::string>{"舞台  [ddddd]", "ddddd444"}));
        // A later scene whose final label is taken replaces that entry in place.
        const auto clash = scene_picker_labels({{"x1", "A", "", ""}, {"y1234a", "A", "", ""}, {"y1234b", "A", "", ""}});
        // The second and third scenes both come out as "A  [y1234]", because their ids differ only
        // in the sixth character. Two entries remain out of three, and the second now leads to
        // y1234b; y1234a can no longer be reached by label.
        QCOMPARE(clash.size(), std::size_t(2));
        QCOMPARE(clash[1].second, std::string("y1234b"));
    }

    void wheel_units_data() {
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("units");
        // A notch is 120, and a positive delta means the wheel turned away from the user. The
        // units have the opposite sign, as a scroll bar's value grows downward, and the division
        // drops the remainder toward zero: 240 gives -2, 180 gives -1, and -119 gives 0 where
        // rounding down would already scroll.
        QTest::newRow("small turn") << 60 << 0;
        QTest::newRow("two notches away") << 240 << -2;
        QTest::newRow("one notch toward") << -120 << 1;
        QTest::newRow("small toward") << -119 << 0;
        QTest::newRow("one and a half") << 180 << -1;
    }
    void wheel_units() {
        QFETCH(int, delta);
        QFETCH(int, units);
        QCOMPARE(lumetta::wheel_units(delta), units);
    }

    // The tray's menu shows the window, follows and toggles detection, stops everything and
    // quits; a click shows or hides the window; the first trip to the background in a run
    // is told once. (No tray host here: the tray is made anyway and driven through its menu.)
    // The icon travels inside the program, so a build that is not installed shows it too.
    void program_icon_carried_inside() {
        AppFixture f;
        const QIcon icon = f.window->windowIcon();
        // The sizes are gathered and sorted so that the comparison does not depend on the order in
        // which the icon lists them.
        QList<int> sides;
        for (const QSize& size : icon.availableSizes()) sides << size.width();
        std::sort(sides.begin(), sides.end());
        QCOMPARE(sides, (QList<int>{16, 22, 24, 32, 48, 64, 128, 256, 512}));
        const QImage face = icon.pixmap(QSize(64, 64)).toImage();
        QCOMPARE(face.size(), QSize(64, 64));
        QCOMPARE(qAlpha(face.pixel(0, 0)), 0);              // rounded corner
        const QColor middle_left = face.pixelColor(6, 32);  // the badge's face, left of the letters
        // Bounds on two channels are used instead of one exact colour, so a slightly different
        // shade still passes; the colour found is printed on failure.
        QVERIFY2(middle_left.blue() > 200 && middle_left.red() < 160, qPrintable(middle_left.name()));
    }

    void tray_menu_and_background_notice() {
        AppFixture f;
        f.window->_make_tray();
        lumetta::TrayIcon* tray = f.window->tray;
        QVERIFY(tray);
        QStringList messages;
        // Notices go to this list instead of the desktop, as title and text joined by a bar. That
        // makes it possible to count them over several trips to the background.
        tray->show_message = [&](const QString& title, const QString& text) { messages << title + "|" + text; };
        QStringList texts;
        for (QAction* a : tray->menu()->actions()) texts << a->text();
        // The empty text is the entry without words between the stop and quit actions, as a
        // separator has. It counts as an action, so it must stand in the expected list.
        QCOMPARE(texts, (QStringList{"顯示 Lumetta", "偵測中", "停止全部", "", "結束 Lumetta"}));

        f.window->show();
        f.app->hide_to_background();
        QVERIFY(!f.window->isVisible());
        QCOMPARE(messages, QStringList{"Lumetta|Lumetta 正在背景執行"});
        tray->show_action->trigger();
        QVERIFY(f.window->isVisible());
        f.app->hide_to_background();
        QCOMPARE(messages.size(), 1);
        // Trigger is the plain click on a tray icon. The window is hidden at this point, so the
        // first click shows it and the next one hides it again.
        tray->_activated(QSystemTrayIcon::Trigger);
        QVERIFY(f.window->isVisible());
        tray->_activated(QSystemTrayIcon::Trigger);
        QVERIFY(!f.window->isVisible());

        // First the tray drives the app: triggering the action switches detection off and changes
        // its own text and check mark. Then toggle_detection is called on the app, and the action
        // has to follow without having been touched.
        tray->detection_action->trigger();
        QVERIFY(!f.app->detection_enabled());
        QCOMPARE(tray->detection_action->text(), QString("已暫停"));
        QVERIFY(!tray->detection_action->isChecked());
        f.app->toggle_detection();
        QCOMPARE(tray->detection_action->text(), QString("偵測中"));
        tray->stop_action->trigger();
        QCOMPARE(f.app->status_var().get(), QString("已停止所有音效、流程並清除舞台"));
        // With a sequence's steps to come, quitting asks first and stays on a no.
        EngineAccess::show(*f.app).cues = {AppFixture::cue("c", "步驟")};
        EngineAccess::show(*f.app).sequences = {LumettaSequence{"s", "流程", "", {SequenceStep{"c", 600000}}}};
        f.app->trigger_target_by_id("s");
        QVERIFY(f.app->busy());
        f.window->ask_yes_no = [&f](QWidget*, const QString& title, const QString& text) {
            f.questions << title + "|" + text;
            return f.answer;
        };
        f.answer = false;
        // busy() is true while the sequence has a step to come, and that is what makes quitting
        // ask. A no must leave the app open and running; only the yes further down closes it.
        tray->quit_action->trigger();
        QCOMPARE(f.questions.last(), QString("結束 Lumetta|仍有音效正在播放或流程正在執行，確定要結束嗎？"));
        QVERIFY(!f.app->closed());
        f.answer = true;
        tray->quit_action->trigger();
        QVERIFY(f.app->closed());
    }

    // The scene bar keeps every button's words from the narrowest window up, in either
    // detection state; the counter gives way first.
    void scene_bar_fits_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("detecting");
        // The narrow width runs in both detection states because the button's words differ between
        // them, and with the words the room they need.
        QTest::newRow("820, detecting") << 820 << true;
        QTest::newRow("820, stopped") << 820 << false;
        QTest::newRow("1180") << 1180 << true;
    }
    void scene_bar_fits() {
        QFETCH(int, width);
        QFETCH(bool, detecting);
        AppFixture f;
        f.app->set_detection_enabled(detecting);
        f.window->resize(width, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        // The window may refuse a width below its minimum. If it did, the checks below would
        // measure a wider bar than the row names and prove nothing about 820 px.
        QCOMPARE(f.window->width(), width);
        QWidget* bar = f.window->scene_picker->parentWidget();
        // A button narrower than its size hint would cut its words. The bar is found as the parent
        // of the scene picker, so every flat button anywhere inside it is measured.
        for (auto* button : bar->findChildren<lumetta::FlatButton*>())
            QVERIFY2(
                button->width() >= button->sizeHint().width(),
                qPrintable(
                    QString("%1: %2 < %3").arg(button->text()).arg(button->width()).arg(button->sizeHint().width())));
        QVERIFY(f.window->scene_picker->width() >= f.window->scene_picker->minimumSizeHint().width());
        // Only the wide row asks for the whole counter. At 820 px it may be squeezed, and its
        // width is deliberately left unchecked there.
        if (width >= 1180)
            QVERIFY(f.window->scene_count_label->width() >= f.window->scene_count_label->sizeHint().width());
    }

    void wheel_goes_by_pointer_x() {
        AppFixture f;
        // Forty cards in a window 500 px high leave something to scroll. They are pushed straight
        // into the show, so the grid learns of them at the render below.
        for (int i = 0; i < 40; ++i)
            EngineAccess::show(*f.app).cues.push_back(
                AppFixture::cue("c" + std::to_string(i), "卡" + std::to_string(i)));
        f.window->resize(1000, 500);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        f.app->_render_cards();
        // The scroll range can settle a little after the render, once the layout has run, so the
        // test waits for it. With a maximum of 0 every later position would stay 0.
        QTRY_VERIFY(f.window->canvas->verticalScrollBar()->maximum() > 0);
        // Left edge plus width is the first pixel past the sidebar, in screen coordinates. The
        // router still counts that pixel as sidebar and gives the cards everything from edge + 1
        // on.
        const int edge = f.window->sidebar_host->mapToGlobal(QPoint(0, 0)).x() + f.window->sidebar_host->width();
        QVERIFY(f.window->_route_mousewheel(edge, -120));  // exactly on the edge: the sidebar
        QCOMPARE(f.window->canvas->verticalScrollBar()->value(), 0);
        QVERIFY(f.window->_route_mousewheel(edge + 1, -240));
        // One unit moves the cards by a tenth of the view's height. The turn of -240 is two units,
        // hence two steps; the turn of 60 that follows is less than a notch and moves nothing.
        const int step = f.window->canvas->viewport()->height() / 10;
        QCOMPARE(f.window->canvas->verticalScrollBar()->value(), 2 * step);
        f.window->_route_mousewheel(edge + 1, 60);
        QCOMPARE(f.window->canvas->verticalScrollBar()->value(), 2 * step);

        // A real wheel turn over the header scrolls the cards.
        QWidget* target = f.window->scene_picker;
        const QPoint local(5, 5);
        // The pixel delta is empty and the angle delta is one notch away from the user. The cards
        // stand at two steps, so they go back up to one, although the event is sent to a widget of
        // the header and not to the grid.
        QWheelEvent wheel(QPointF(local), QPointF(target->mapToGlobal(local)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        QCOMPARE(f.window->canvas->verticalScrollBar()->value(), step);

        // Over the history window its own list scrolls, and the cards once more.
        for (int i = 0; i < 100; ++i) EngineAccess::trigger_history(*f.app).push_back({"00:00:00", "卡"});
        auto* history = static_cast<HistoryWindow*>(f.window->show_history());
        QVERIFY(QTest::qWaitForWindowExposed(history));
        QWidget* list_view = history->list()->viewport();
        const QPoint inside(20, 20);
        QWheelEvent down(QPointF(inside), QPointF(list_view->mapToGlobal(inside)), QPoint(), QPoint(0, -120),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list_view, &down);
        QVERIFY(history->list()->verticalScrollBar()->value() > 0);
        // Where the history window opens is up to the window system. If the pointer lies left of
        // the edge the turn belongs to the sidebar and the cards stay at one step; otherwise they
        // move on to two. Its own list has scrolled in both cases.
        const int expected = list_view->mapToGlobal(inside).x() <= edge ? step : 2 * step;
        QCOMPARE(f.window->canvas->verticalScrollBar()->value(), expected);
    }

    void cards_fill_rows_and_fire_on_press() {
        AppFixture f;
        EngineAccess::show(*f.app).cues.clear();
        for (int i = 0; i < 7; ++i) {
            Cue c = AppFixture::cue("c" + std::to_string(i), "卡" + std::to_string(i));
            c.effect = EffectText{Effect::flash};
            EngineAccess::show(*f.app).cues.push_back(c);
        }
        EngineAccess::show(*f.app).cues[0].hotkey = "ctrl+Alt+q";
        f.window->resize(1180, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        f.app->_render_cards();
        // The column count is held in an optional-like field and is read by dereferencing it,
        // which is valid only after a render has laid the cards out.
        QCOMPARE(*f.grid()->_last_card_columns, 3);
        const auto cards = cards_of(f);
        QCOMPARE(cards.size(), 7);
        CardGrid* grid = f.grid();
        // Seven cards in three columns fill two rows and start a third. Card 6 is at row 6 / 3 =
        // 2, column 6 % 3 = 0, and card 5 at row 1, column 2.
        QCOMPARE(cards[6]->geometry(), grid->cell_rect(2, 0));
        QCOMPARE(cards[5]->geometry(), grid->cell_rect(1, 2));
        // Three equal columns across the frame, and the 56 px spacer row under row 2.
        QCOMPARE(grid->cell_rect(0, 0).x(), 0);
        // QRect::right() is the last pixel inside the rectangle, so one is added to compare it
        // with a width. The next check allows one pixel between columns, for a frame whose width
        // does not divide by three.
        QCOMPARE(grid->cell_rect(0, 2).right() + 1, grid->cards->width());
        QVERIFY(std::abs(grid->cell_rect(0, 0).width() - grid->cell_rect(0, 1).width()) <= 1);
        QCOMPARE(grid->content_height(), 3 * grid->row_height() + 56 + 56);
        // The badge shows the hotkey in capitals however it was typed. A cue without one shows the
        // word for a click instead.
        QCOMPARE(cards[0]->content().badge, QString("CTRL+ALT+Q"));
        QCOMPARE(cards[1]->content().badge, QString("點擊"));

        CueCard* card = cards[2];
        // A press fires; its release does nothing more.
        auto click = [card](QPoint at) {
            // Both halves of the click are sent. If the release fired as well, the history would
            // hold two entries after the first click instead of one.
            QTest::mousePress(card, Qt::LeftButton, {}, at);
            QTest::mouseRelease(card, Qt::LeftButton, {}, at);
        };
        click(card->name_rect().center());
        QCOMPARE(f.app->trigger_history().size(), std::size_t(1));
        QCOMPARE(f.app->trigger_history()[0].name, std::string("卡2"));
        // Five more points, each inside the card proper, bring the history from one entry to six.
        // The last two are near or on its corners, so the firing area has to reach right to the
        // card's edge.
        for (const QPoint at : {card->play_rect().center(), card->badge_rect().center(), card->summary_rect().center(),
                                card->card_rect().topLeft() + QPoint(3, 2), card->card_rect().bottomRight()})
            click(at);
        QCOMPARE(f.app->trigger_history().size(), std::size_t(6));
        // The outline, the gap, the top row's own background and the menu button do not fire.
        // (QTest takes the point (0, 0) for "the centre".)
        const QRect top_row = card->top_row_rect();
        for (const QPoint at :
             {QPoint(0, 20), card->outline_rect().bottomRight(), top_row.center(), card->rect().bottomRight()}) {
            click(at);
            QVERIFY2(f.app->trigger_history().size() == 6, qPrintable(QString("%1,%2").arg(at.x()).arg(at.y())));
        }
        // The press goes to the button, a widget of its own on top of the card. It must not pass
        // through to the card's press, so the count stays at six.
        QTest::mousePress(card->menu_button(), Qt::LeftButton);
        QCOMPARE(f.app->trigger_history().size(), std::size_t(6));
    }

    // With no cue to show, the panel takes the place of the rows inside the same frame, and the
    // content height is made from the panel alone.
    void empty_scene_shows_the_empty_panel() {
        AppFixture f;
        EngineAccess::show(*f.app).cues.clear();
        f.app->_render_cards();
        QVERIFY(cards_of(f).isEmpty());
        auto* panel = f.grid()->cards->findChild<QWidget*>("empty_state");
        QVERIFY(panel);
        QCOMPARE(panel->height(), 260);
        // 15 px above the panel and 56 below it, then 56 more; no spacer row.
        QCOMPARE(f.grid()->content_height(), 15 + 260 + 56 + 56);
    }

    void reflow_only_when_columns_change() {
        AppFixture f;
        f.window->resize(1180, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        // Showing the window may itself start a reflow. It has to run out first, or its timer
        // would be taken for one started by the calls below.
        QTRY_VERIFY(f.grid()->_card_reflow_after == NO_TIMER);
        f.app->_render_cards();
        QWidget* first = cards_of(f).first();
        // The laid-out board has three columns, and 880 and 1150 both fall between 860 and 1199,
        // so neither call starts a timer. After the wait the first card is still the same widget
        // in the same place.
        f.grid()->_on_canvas_configure(880);
        f.grid()->_on_canvas_configure(1150);  // still 3 columns
        QCOMPARE(f.grid()->_card_reflow_after, NO_TIMER);
        QTest::qWait(120);
        QCOMPARE(cards_of(f).first(), first);
        // At 800 the board needs two columns, so a reflow is put off with a timer. The call with
        // 700 also means two, but the board is still laid out in three, so the wait starts over: a
        // new handle, with the old one cancelled. A resize by dragging thus ends in one reflow.
        f.grid()->_on_canvas_configure(800);
        const TimerHandle pending = f.grid()->_card_reflow_after;
        QVERIFY(pending != NO_TIMER);
        f.grid()->_on_canvas_configure(700);  // restarts the timer
        QVERIFY(f.grid()->_card_reflow_after != pending);
        QVERIFY(!f.grid()->timers.pending(pending));
        QTRY_COMPARE(f.grid()->_card_reflow_after, NO_TIMER);
    }

    // The cards stretch with the frame at once, before any reflow.
    void cards_stretch_without_a_reflow() {
        AppFixture f;
        f.window->resize(1180, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        f.app->_render_cards();
        const int before = cards_of(f).first()->width();
        // Both window widths leave the grid room for three columns, so only the widths of the
        // cards change and no reflow timer may start.
        f.window->resize(1280, 700);
        QTRY_VERIFY(cards_of(f).first()->width() > before);
        QCOMPARE(f.grid()->_card_reflow_after, NO_TIMER);
        QCOMPARE(cards_of(f).first()->geometry(), f.grid()->cell_rect(0, 0));
        QCOMPARE(f.grid()->cell_rect(0, 2).right() + 1, f.grid()->cards->width());
    }

    // A scene far larger than the view: card widgets exist for the rows in view only,
    // wherever the view is, and each shows, fires and offers the menu of the cue in its
    // place.
    void big_scene_builds_only_the_rows_in_view() {
        AppFixture f;
        EngineAccess::show(*f.app).cues.clear();
        const int count = 20000;
        for (int i = 0; i < count; ++i) {
            Cue c = AppFixture::cue("c" + std::to_string(i), "卡" + std::to_string(i));
            c.effect = EffectText{Effect::flash};  // something to fire
            EngineAccess::show(*f.app).cues.push_back(c);
        }
        f.window->resize(1180, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        f.app->_render_cards();
        CardGrid* grid = f.grid();
        const int h = grid->row_height();
        // A view touches at most its height divided by the row height, plus two rows for the cut
        // ones at top and bottom, with three cards in each. The count includes hidden widgets, so
        // cards cannot pile up out of sight either.
        const qsizetype bound = (grid->viewport()->height() / h + 2) * 3;
        auto widgets = [grid] { return grid->cards->findChildren<CueCard*>().size(); };
        QVERIFY2(widgets() <= bound, qPrintable(QString::number(widgets())));
        // (20000 + 2) / 3 is the division by three rounded up: 6667 rows, the last with two cards.
        // The spacer row and the bottom margin add 56 px each.
        QCOMPARE(grid->content_height(), (count + 2) / 3 * h + 56 + 56);
        QCOMPARE(grid->verticalScrollBar()->maximum(), grid->content_height() - grid->viewport()->height());

        // Holds the visible cards against consecutive numbers from the given one. No cards at all
        // counts as a failure, or an empty board would pass.
        auto consecutive_from = [&f](int first) {
            const auto cards = cards_of(f);
            for (int i = 0; i < cards.size(); ++i)
                if (cards[i]->content().name != QString("卡%1").arg(first + i)) return false;
            return !cards.isEmpty();
        };
        QVERIFY(consecutive_from(0));
        QScrollBar* bar = grid->verticalScrollBar();
        // Row 1000 starts with cue 1000 * 3 = 3000. It is half scrolled out and must still have
        // its cards, at y = -h / 2, since cards are placed relative to the view and not to the
        // whole content.
        bar->setValue(1000 * h + h / 2);  // row 1000 half out of view
        QVERIFY(consecutive_from(3000));
        QCOMPARE(cards_of(f).first()->y(), -h / 2);
        QVERIFY(widgets() <= bound);

        // The fifth card on show is cue 3000 + 4, in the second row and so fully in view. It tells
        // whether a reused widget fires the cue it now shows and not one it showed before.
        CueCard* card = cards_of(f)[4];
        EngineAccess::trigger_history(*f.app).clear();
        QTest::mouseClick(card, Qt::LeftButton, {}, card->name_rect().center());
        QCOMPARE(f.app->trigger_history().at(0).name, std::string("卡3004"));

        bar->setValue(bar->maximum());
        QCOMPARE(card_names(f).last(), QString("卡%1").arg(count - 1));
        // Below the last row: the spacer row and the margin.
        QCOMPARE(grid->viewport()->height() - (cards_of(f).last()->geometry().bottom() + 1), 112);
        QVERIFY(widgets() <= bound);

        // A render keeps the place; another scene starts from the top.
        const int at = bar->value();
        f.app->_render_cards();
        QCOMPARE(bar->value(), at);
        // The new scene has no cues. The scroll position of the old scene must not carry over, and
        // the cards must give way to the empty panel.
        EngineAccess::show(*f.app).scenes.push_back(LumettaScene{"B", "乙", "#111111", ""});
        f.app->set_active_scene("B");
        QCOMPARE(bar->value(), 0);
        QVERIFY(cards_of(f).isEmpty());
        QVERIFY(f.grid()->cards->findChild<QWidget*>("empty_state")->isVisible());
    }

    // Importing a backup of 20,000 cues: the grid makes widgets for the rows in view only,
    // and the event loop runs a waiting timer before the grid is painted again.
    void big_import_keeps_the_window_answering() {
        AppFixture f;
        f.window->resize(1180, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        // The backup takes the current scenes and settings, so the import differs from the present
        // show only in its cues. It goes through the file text and the reader, as a real backup
        // would, before anything is measured.
        ShowData data;
        data.scenes = f.app->show().scenes;
        data.settings = f.app->show().settings;
        for (int i = 0; i < 20000; ++i)
            data.cues.push_back(AppFixture::cue("n" + std::to_string(i), "新" + std::to_string(i)));
        auto read = read_backup_text(config_file_text(data));
        QVERIFY(std::holds_alternative<BackupContents>(read));

        QStringList order;
        // Notes the first paint of the card frame after the import, and ignores earlier ones and
        // repeats. It returns false so that the paint still takes place.
        struct PaintSpy : QObject {
            QStringList* order;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint && order->contains("import") && !order->contains("paint"))
                    *order << "paint";
                return false;
            }
        } spy;
        spy.order = &order;
        f.grid()->cards->installEventFilter(&spy);
        // The import runs from a timer, inside the event loop, as it would from a click. The
        // second timer is queued once the import has returned; if the import painted at once or
        // hogged the loop with further work, "paint" would come before "timer".
        QTimer::singleShot(0, [&] {
            f.app->apply_import(std::move(std::get<BackupContents>(read)));
            order << "import";
            QTimer::singleShot(0, [&] { order << "timer"; });
        });
        QTRY_VERIFY(order.contains("paint") && order.contains("timer"));
        QCOMPARE(order, (QStringList{"import", "timer", "paint"}));
        QCOMPARE(f.app->show().cues.size(), std::size_t(20000));
        QCOMPARE(card_names(f).first(), QString("新0"));
        QVERIFY(f.grid()->cards->findChildren<CueCard*>().size() <=
                (f.grid()->viewport()->height() / f.grid()->row_height() + 2) * 3);
        f.grid()->cards->removeEventFilter(&spy);
    }

    void reorder_duplicate_move_delete() {
        AppFixture f;
        EngineAccess::show(*f.app).scenes.push_back(LumettaScene{"B", "乙場景", "#111111", ""});
        EngineAccess::show(*f.app).cues = {AppFixture::cue("A1", "a1"), AppFixture::cue("B1", "b1", "B"),
                                           AppFixture::cue("A2", "a2")};
        f.app->_render_cards();
        // A2 changes places with the previous card of its own scene, A1, and not with its
        // neighbour in the list. B1 belongs to the other scene and keeps its position, so A1 B1 A2
        // becomes A2 B1 A1.
        f.app->move_cue(f.app->show().cues[2], -1);
        QCOMPARE(ids(*f.app), (std::vector<std::string>{"A2", "B1", "A1"}));
        QCOMPARE(f.app->status_var().get(), QString("已調整按鈕順序"));
        QCOMPARE(card_names(f), (QStringList{"a2", "a1"}));
        const QByteArray saved = [&] {
            QFile file(f.config_path());
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        EngineAccess::set_status(*f.app, "before", palette::GREEN);
        // The status is set by hand first, so a move that has nowhere to go shows itself by
        // leaving that text alone.
        f.app->move_cue(f.app->show().cues[0], -1);  // first card forward: nothing at all
        f.app->move_cue(f.app->show().cues[2], +1);  // last card backward
        QCOMPARE(f.app->status_var().get(), QString("before"));

        Cue original = f.app->show().cues[0];
        original.hotkey = "F5";
        original.external_code = "X9";
        EngineAccess::show(*f.app).cues[0] = original;
        f.app->duplicate_cue(original);
        // This refers into the cue list itself and is good only until the list grows or shrinks;
        // the checks on the copy therefore come before the move and the deletions.
        const Cue& copy = f.app->show().cues.back();
        QCOMPARE(copy.name, std::string("a2 複製"));
        // The copy gives up the hotkey, so one key does not come to stand for two cues. The
        // external code is kept, and the id is a new one of 32 characters.
        QVERIFY(copy.hotkey.empty());
        QCOMPARE(copy.external_code, std::string("X9"));
        QVERIFY(copy.id != original.id && copy.id.size() == 32);
        QCOMPARE(card_names(f).last(), QString("a2 複製"));

        QCOMPARE(f.grid()->_other_scenes(original).size(), std::size_t(1));
        // Of the four cues two are now in B and two in the default scene, a1 and the copy, which
        // is what the counter shows. The move that follows names a scene that does not exist and
        // must leave the cue where it was.
        f.app->move_cue_to_scene(original, "B");
        QCOMPARE(f.app->status_var().get(), QString("已將「a2」移到場景：乙場景"));
        QVERIFY(!card_names(f).contains("a2"));
        QCOMPARE(f.window->scene_count_label->text(), QString("2 個按鈕"));
        f.app->move_cue_to_scene(f.app->show().cues[2], "nowhere");
        QCOMPARE(f.app->show().cues[2].scene_id, std::string("default"));

        // The fixture answers the question with f.answer and keeps its words. A no must leave the
        // list identical, ids and order, and the same call with a yes takes out exactly one cue.
        f.answer = false;
        const auto before = ids(*f.app);
        f.grid()->delete_cue(f.app->show().cues[2]);
        QCOMPARE(f.questions.last(), QString("刪除按鈕|確定要刪除「a1」嗎？"));
        QCOMPARE(ids(*f.app), before);
        f.answer = true;
        f.grid()->delete_cue(f.app->show().cues[2]);
        QCOMPARE(f.app->status_var().get(), QString("已刪除按鈕"));
        QCOMPARE(f.app->show().cues.size(), before.size() - 1);
        Q_UNUSED(saved);
    }

    void picker_switches_scenes() {
        AppFixture f;
        // The new scene has the same name as the default one, so its label gains the first five
        // characters of its id, twin0.
        EngineAccess::show(*f.app).scenes.push_back(LumettaScene{"twin0001", "主要場景", "#00FF00", ""});
        f.app->_refresh_scene_picker();
        QCOMPARE(f.window->scene_picker->count(), 2);
        QCOMPARE(f.window->scene_picker->itemText(1), QString("主要場景  [twin0]"));
        f.window->scene_picker->setCurrentIndex(1);
        // The test calls the handler itself after setting the index, so the switch is exercised
        // without a user's choice in the list.
        f.window->_scene_picker_changed();
        QCOMPARE(f.app->show().active_scene_id, std::string("twin0001"));
        QCOMPARE(f.window->scene_count_label->text(), QString("0 個按鈕"));
        QVERIFY(f.grid()->cards->findChild<QWidget*>("empty_state"));
        EngineAccess::set_status(*f.app, "x", palette::RED);
        f.window->_scene_picker_changed();  // the active one again: the switch runs again
        QCOMPARE(f.app->status_var().get(), QString("已切換到場景：主要場景"));
    }

    void detection_looks_from_the_start() {
        QTemporaryDir dir;
        // The folder and its file must be ready before the Board is built, because the buttons
        // take their first look from the loaded settings. The two settings given are detection
        // switched off and a stage mode that matches none of the buttons.
        qputenv("APPDATA", dir.path().toUtf8());
        QDir().mkpath(dir.path() + "/Lumetta");
        QFile file(dir.path() + "/Lumetta/config.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"settings": {"detection_enabled": false, "stage_mode": "purple"}})");
        file.close();
        Board board;
        LumettaApp& app = *board.app;
        MainWindow& window = *board.window;
        QCOMPARE(window.detection_button->text(), QString("○ 已停止｜按此啟動"));
        QCOMPARE(window.header_detection_button->text(), QString("○ 已停止｜啟動"));
        QCOMPARE(window.header_detection_button->look().background, QColor("#342A18"));
        // checkedId gives -1 when no button of the group is checked. The unknown word is thus not
        // turned into a mode by itself; it goes only when the user picks one, as the click below
        // does.
        QCOMPARE(window.mode_group->checkedId(), -1);  // an unknown mode selects none
        window.mode_group->button(2)->click();
        QCOMPARE(app.show().settings["stage_mode"], ordered_json("black"));
        QCOMPARE(app.status_var().get(), QString("舞台背景已切換為黑色"));
        app.toggle_detection();
        QCOMPARE(window.detection_button->text(), QString("● 偵測中｜按此停止"));
        QCOMPARE(window.detection_button->look().text, QColor(palette::GREEN));
    }

    // Gaps: header buttons 10 px apart, the history list 14 px under its subtitle, and a
    // 6 px gutter between the cards and their scroll bar.
    void gaps() {
        AppFixture f;
        f.window->resize(1180, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        auto button = [&f](const QString& text) -> QWidget* {
            for (FlatButton* b : f.window->findChildren<FlatButton*>())
                if (b->text() == text) return b;
            return nullptr;
        };
        QWidget* history = button("觸發紀錄");
        QWidget* add = button("＋ 新增按鈕");
        QVERIFY(history && add);
        // The point at the button's width is just past its last pixel, so the difference is the
        // number of empty pixels between the two buttons. The other gaps are measured in the same
        // way, each in the coordinates of a common parent.
        QCOMPARE(add->mapTo(f.window, QPoint(0, 0)).x() - history->mapTo(f.window, QPoint(history->width(), 0)).x(),
                 10);
        CardGrid* grid = f.grid();
        const int viewport_right = grid->viewport()->mapTo(grid, QPoint(grid->viewport()->width(), 0)).x();
        QCOMPARE(grid->verticalScrollBar()->mapTo(grid, QPoint(0, 0)).x() - viewport_right, 6);

        auto* window = static_cast<HistoryWindow*>(f.window->show_history());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QLabel* subtitle = nullptr;
        for (QLabel* l : window->findChildren<QLabel*>())
            if (l->text() == "最多保留本次執行中的 100 筆紀錄") subtitle = l;
        QVERIFY(subtitle);
        QCOMPARE(window->list()->mapTo(window, QPoint(0, 0)).y() -
                     subtitle->mapTo(window, QPoint(0, subtitle->height())).y(),
                 14);
    }

    // User text is drawn as it is: no markup, "&" kept, and a huge name from a bounded prefix.
    void user_text_is_plain_and_bounded() {
        QTemporaryDir dir;
        qputenv("APPDATA", dir.path().toUtf8());
        QDir().mkpath(dir.path() + "/Lumetta");
        // Five million characters pass through the file, the loader and every place that shows a
        // name. Drawing or copying the whole of it each time would make the window stall.
        const std::string huge(5'000'000, 'x');
        ShowData data;
        data.scenes = {LumettaScene{"default", "<b>主</b>", "#7C5CFC", ""},
                       LumettaScene{"r", "Rock & Roll", "#7C5CFC", ""}, LumettaScene{"h", huge, "#7C5CFC", ""}};
        Cue big = AppFixture::cue("big", huge);
        big.effect = EffectText{Effect::flash};
        Cue tag = AppFixture::cue("tag", "<img src=x>");
        tag.effect = EffectText{Effect::flash};
        data.cues = {big, tag};
        data.settings = default_settings("t");
        QFile file(dir.path() + "/Lumetta/config.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(config_file_text(data)));
        file.close();

        Board board;
        LumettaApp& app = *board.app;
        const auto cards = board.grid()->cards->findChildren<CueCard*>("card");
        QCOMPARE(cards.size(), 2);
        // The shown name may have the limit and one character more. The same bound is then asked
        // of the scene menu, the picker, the status and the history, as each is a way for the
        // whole name to get through.
        for (CueCard* card : cards) QVERIFY(card->content().name.size() <= SHOWN_TEXT_LIMIT + 1);
        QVERIFY(board.grid()->_other_scenes(tag).back().first.size() <= SHOWN_TEXT_LIMIT + 1);
        for (int i = 0; i < board.window->scene_picker->count(); ++i)
            QVERIFY(board.window->scene_picker->itemText(i).size() <= SHOWN_TEXT_LIMIT + 1);

        app.trigger(big);
        QVERIFY(app.status_var().get().size() <= SHOWN_TEXT_LIMIT + 1);
        // The history keeps its names as UTF-8, so this size is in bytes. One UTF-16 unit of the
        // shown text takes at most three bytes, which gives the factor.
        QVERIFY(app.trigger_history().front().name.size() <= std::size_t(SHOWN_TEXT_LIMIT + 1) * 3);
        auto* history = static_cast<HistoryWindow*>(board.window->show_history());
        QVERIFY(history->list()->item(0)->text().size() <= SHOWN_TEXT_LIMIT + 1);
        history->close();

        app.trigger(tag);
        auto* status = board.window->findChild<QLabel*>("status_text");
        QCOMPARE(status->text(), QString("正在播放：<img src=x>"));
        // The format matters as much as the text: with automatic detection the label could take
        // the same words for rich text and try to show a picture.
        QCOMPARE(status->textFormat(), Qt::PlainText);
        // A single & in a Qt menu marks the next letter as the shortcut and is not drawn, so it is
        // doubled for a literal one.
        QCOMPARE(menu_text("Rock & Roll"), QString("Rock && Roll"));
        app.set_active_scene("default");
        QCOMPARE(app.status_var().get(), QString("已切換到場景：<b>主</b>"));
    }

    // Export and import from the sidebar: cancelling does nothing, a bad backup is refused
    // with its reason and changes nothing, "no" changes nothing, "yes" replaces the show and
    // the bound controls follow.
    void backups_through_the_window() {
        AppFixture f;
        QStringList calls;
        QString chosen;
        f.window->save_file_chooser = [&](QWidget*, const QString& title, const QString& proposed,
                                          const QString& filters) {
            calls << title + "|" + proposed + "|" + filters;
            return chosen;
        };
        f.window->open_file_chooser = [&](QWidget*, const QString& title, const QString& filters) {
            calls << title + "|" + filters;
            return chosen;
        };
        f.window->error_box = [&](QWidget*, const QString& title, const QString& text) { calls << title + "|" + text; };
        bool answer = false;
        f.window->ask_yes_no = [&](QWidget*, const QString& title, const QString& text) {
            calls << title + "|" + text;
            return answer;
        };
        QTemporaryDir dir;
        f.window->export_config();
        QCOMPARE(calls.takeFirst(), QString("匯出 Lumetta 設定|lumetta-backup.json|JSON 設定檔 (*.json)"));
        QVERIFY(QDir(dir.path()).isEmpty());

        chosen = dir.path() + "/備份.json";
        f.window->export_config();
        calls.clear();
        QVERIFY(QFile::exists(chosen));
        QCOMPARE(f.app->status_var().get(), "設定備份已匯出：" + chosen);

        QFile bad(dir.path() + "/bad.json");
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(R"({"cues": {"not": "a list"}})");
        bad.close();
        // Saving first puts the file in step with the show in memory, so that the bytes read next
        // can be compared after the refused and the declined import.
        EngineAccess::save(*f.app);
        const QByteArray before = ProgramFiles::read(f.config_path());
        const auto cues_before = f.app->show().cues;
        chosen = bad.fileName();
        // Two records are expected, the file dialog and the error with its reason. No question is
        // among them: a backup that cannot be read is refused before the user is asked to replace
        // anything.
        f.window->import_config();
        QCOMPARE(calls, (QStringList{"匯入 Lumetta 設定|JSON 設定檔 (*.json);;所有檔案 (*.*)",
                                     "匯入失敗|無法讀取這份設定：\n檔案中沒有有效的按鈕清單"}));
        calls.clear();

        QFile good(dir.path() + "/good.json");
        QVERIFY(good.open(QIODevice::WriteOnly));
        good.write(R"({"cues": [{"id": "n1", "name": "新的"}, {"id": "n2", "name": "另一個"}],)"
                   R"( "settings": {"topmost": false, "run_in_background": false, "stage_mode": "black"}})");
        good.close();
        chosen = good.fileName();
        // The backup is readable, so this time the question comes, with the number of cues in it.
        // The answer is still no, and both the file and the cues must be as before.
        f.window->import_config();
        QCOMPARE(calls.last(), QString("取代目前設定|將匯入 2 個按鈕並取代目前設定，確定繼續嗎？"));
        QCOMPARE(ProgramFiles::read(f.config_path()), before);
        QCOMPARE(f.app->show().cues, cues_before);

        answer = true;
        // The same file again, now with a yes. The cues name no scene and must still appear on the
        // board, and the check boxes and the stage mode must show the imported settings without a
        // restart.
        f.window->import_config();
        QCOMPARE(card_names(f), (QStringList{"新的", "另一個"}));
        QCOMPARE(f.app->status_var().get(), QString("設定備份已匯入"));
        QVERIFY(!f.window->topmost_check->isChecked());
        QVERIFY(!f.window->background_check->isChecked());
        QCOMPARE(f.window->mode_value(), std::optional(StageMode::black));
        QVERIFY(ProgramFiles::read(f.config_path()).contains("\"stage_mode\": \"black\""));
    }

    // The managers open from the sidebar (the scene manager also from the scene bar), as
    // windows of their own that go when closed.
    void managers_open_from_the_sidebar() {
        AppFixture f;
        // Looks a button up by its words and clicks the first match. It returns false when there
        // is none, so a changed caption fails the test at the place where it is used.
        const auto click = [&](const QString& text) {
            for (FlatButton* b : f.window->findChildren<FlatButton*>())
                if (b->text() == text) {
                    b->click();
                    return true;
                }
            return false;
        };
        QVERIFY(click("場景管理"));
        QVERIFY(f.window->scenes_dialog && f.window->scenes_dialog->isVisible());
        QVERIFY(!f.window->scenes_dialog->isModal());
        f.window->scenes_dialog->close();
        // The dialog goes away through the event loop after it is closed, so the window's pointer
        // to it is awaited until it is null. Only then does the next click prove that a new one
        // opens.
        QTRY_VERIFY(!f.window->scenes_dialog);
        QVERIFY(click("管理場景"));
        QVERIFY(f.window->scenes_dialog && f.window->scenes_dialog->isVisible());
        QVERIFY(click("組合流程"));
        QVERIFY(f.window->sequences_dialog && f.window->sequences_dialog->isVisible());
        QVERIFY(click("自動事件"));
        QVERIFY(f.window->events_dialog && f.window->events_dialog->isVisible());
    }

    // The sidebar's buttons in their places, the preferences after the backups; it opens
    // the preferences, and a second click raises the open one.
    void sidebar_buttons_in_order() {
        AppFixture f;
        FlatButton* last = nullptr;
        for (FlatButton* b : f.window->sidebar_host->findChildren<FlatButton*>())
            if (b->text() == "偏好設定") last = b;
        QVERIFY(last);
        QStringList order;
        QLayout* column = last->parentWidget()->layout();
        // The layout is walked instead of the child list, because its items are in the order seen
        // on screen. Spacers have no widget and labels are not flat buttons; the cast gives null
        // for both and they are passed over.
        for (int i = 0; i < column->count(); ++i)
            if (auto* b = qobject_cast<FlatButton*>(column->itemAt(i)->widget())) order << b->text();
        QCOMPARE(order, (QStringList{"觸發面板", "顯示舞台視窗", "清除舞台", "場景管理", "組合流程", "自動事件",
                                     "擴充按鈕", "遠端控制", "匯出設定備份", "匯入設定備份", "偏好設定"}));
        // The dialog is modal, yet click() returns while it is still open, so opening it does not
        // wait for its end. The second click is made from code and reaches the button behind it;
        // it must find the open dialog and not build another.
        last->click();
        QPointer<QWidget> opened = f.window->preferences_dialog;
        QVERIFY(opened && opened->isVisible() && opened->isModal());
        QCOMPARE(opened->windowTitle(), QString("偏好設定"));
        last->click();
        QCOMPARE(f.window->preferences_dialog, opened);
        QCOMPARE(f.window->findChildren<PreferencesDialog*>().size(), 1);
        opened->close();
        QTRY_VERIFY(!f.window->preferences_dialog);
    }

    // At the first-run size on a full-HD screen, the stage controls need no scrolling.
    void stage_controls_in_view_at_the_default_size() {
        AppFixture f;
        const MainGeometry g = main_window_geometry(1920, 1080);
        f.window->resize(g.width, g.height);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        auto* full = f.window->sidebar_host->findChild<FlatButton*>("fullscreen_button");
        QVERIFY(full);
        QWidget* viewport = f.window->side_canvas->viewport();
        QTRY_VERIFY(full->isVisible());
        // The button's lower edge is measured in the coordinates of the sidebar's view, so it must
        // not exceed the view's height. With the top of the first stage control at 0 or below and
        // the scroll value at 0, the whole group is in view at once.
        const int bottom = full->mapTo(viewport, QPoint(0, full->height())).y();
        QVERIFY2(bottom <= viewport->height(),
                 qPrintable(QString::number(bottom) + " > " + QString::number(viewport->height())));
        QVERIFY(f.window->topmost_check->mapTo(viewport, QPoint(0, 0)).y() >= 0);
        QCOMPARE(f.window->side_canvas->verticalScrollBar()->value(), 0);
    }

    void history_window() {
        AppFixture f;
        auto* empty = static_cast<HistoryWindow*>(f.window->show_history());
        QCOMPARE(empty->windowTitle(), QString("觸發紀錄"));
        // An empty history still has one row, the sentence that says so. The count alone therefore
        // does not tell an empty history from one with a single entry.
        QCOMPARE(empty->list()->count(), 1);
        QCOMPARE(empty->list()->item(0)->text(), QString("尚無觸發紀錄"));
        Cue c = AppFixture::cue("c", "掌聲");
        c.effect = EffectText{Effect::flash};
        f.app->trigger(c);
        QCOMPARE(empty->list()->item(0)->text(), QString("尚無觸發紀錄"));  // a snapshot
        // Each call opens a window of its own, filled at that moment. Clearing from the first
        // empties the app's history and its own list, while the second keeps the row it was opened
        // with.
        auto* one = static_cast<HistoryWindow*>(f.window->show_history());
        auto* two = static_cast<HistoryWindow*>(f.window->show_history());
        QCOMPARE(one->list()->item(0)->text(), QString::fromStdString(f.app->trigger_history()[0].time) + "    掌聲");
        one->clear_history();
        QVERIFY(f.app->trigger_history().empty());
        QCOMPARE(one->list()->item(0)->text(), QString("尚無觸發紀錄"));
        QCOMPARE(two->list()->item(0)->text().right(2), QString("掌聲"));
        for (int i = 0; i < 100; ++i) f.app->trigger(c);
        auto* full = static_cast<HistoryWindow*>(f.window->show_history());
        QCOMPARE(full->list()->count(), 100);
    }

    // The card size buttons over a 1920 px window: 大, 中 and 小 lay the board out in 3, 5
    // and 7 columns, the choice is saved, and the chosen button is the accented one.
    void card_size_from_the_board() {
        AppFixture f;
        f.window->resize(1920, 900);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        QTRY_COMPARE(f.grid()->_card_reflow_after, NO_TIMER);
        QCOMPARE(*f.grid()->_last_card_columns, 5);
        const int before = f.grid()->viewport()->width();
        QVERIFY2(before >= 1600 && before <= 1640, qPrintable(QString::number(before)));
        // The order is large, small, medium. The board starts at medium, so each click is a real
        // change, and the last one leaves the status text that is checked after the loop.
        const QList<std::pair<int, int>> choices{{0, 3}, {2, 7}, {1, 5}};  // button, columns
        for (const auto& [button, columns] : choices) {
            QTest::mouseClick(f.window->board_bar->size_buttons[button], Qt::LeftButton);
            QCOMPARE(*f.grid()->_last_card_columns, columns);
            QCOMPARE(f.app->card_size(), CARD_SIZES[button]);
            QVERIFY(ProgramFiles::read(f.config_path())
                        .contains("\"card_size\": \"" + QByteArray(card_size_word(CARD_SIZES[button]).data()) + "\""));
            // All three buttons are looked at after every click, so the accent has to leave the
            // old choice as well as reach the new one.
            for (int i = 0; i < 3; ++i)
                QCOMPARE(f.window->board_bar->size_buttons[i]->look().background,
                         QColor(i == button ? palette::ACCENT : palette::PANEL_2));
            QCOMPARE(cards_of(f).size(), qsizetype(std::min<int>(columns, f.app->show().cues.size())));
            QCOMPARE(cards_of(f).first()->geometry(), f.grid()->cell_rect(0, 0));
        }
        QCOMPARE(f.app->status_var().get(), QString("卡片大小已切換為中"));
        // A size the file names that this version does not know: the board is medium and
        // shows 中 as chosen; the word stays until another size is chosen.
        QTemporaryDir dir;
        qputenv("APPDATA", dir.path().toUtf8());
        QDir().mkpath(dir.path() + "/Lumetta");
        QFile file(dir.path() + "/Lumetta/config.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"settings": {"card_size": "gigantic"}})");
        file.close();
        Board board;
        QCOMPARE(board.window->board_bar->size_buttons[1]->look().background, QColor(palette::ACCENT));
        // Medium is already in effect as the fallback, so this click is not a choice of another
        // size. After it, and after a change of detection, the file must still hold the unknown
        // word.
        QTest::mouseClick(board.window->board_bar->size_buttons[1], Qt::LeftButton);
        board.app->toggle_detection();
        QVERIFY(ProgramFiles::read(dir.path() + "/Lumetta/config.json").contains("\"card_size\": \"gigantic\""));
    }

    // Each scene's view comes back where it was left; a search starts at the top and its end
    // brings the scene's place back.
    void scroll_place_per_scene() {
        AppFixture f;
        ShowData& show = EngineAccess::show(*f.app);
        show.scenes.push_back(LumettaScene{"B", "乙", "#222222", ""});
        show.cues.clear();
        // The cues of the two scenes alternate in the list, so a place in the view has to be
        // counted among the cards of one scene and not in the list as a whole.
        for (int i = 0; i < 300; ++i) {
            show.cues.push_back(AppFixture::cue("a" + std::to_string(i), "甲" + std::to_string(i)));
            show.cues.push_back(AppFixture::cue("b" + std::to_string(i), "乙" + std::to_string(i), "B"));
        }
        f.window->resize(1180, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        f.app->_render_cards();
        QScrollBar* bar = f.grid()->verticalScrollBar();
        const int h = f.grid()->row_height();
        // The extra 7 px make the place fall inside a row, so coming back to the nearest row would
        // not be enough. Forty rows of three put cue 120 first.
        bar->setValue(40 * h + 7);
        f.app->set_active_scene("B");
        QCOMPARE(bar->value(), 0);
        QCOMPARE(card_names(f).first(), QString("乙0"));
        bar->setValue(12 * h);
        f.app->set_active_scene("default");
        QCOMPARE(bar->value(), 40 * h + 7);
        QCOMPARE(card_names(f).first(), QString("甲120"));
        f.app->set_active_scene("B");
        QCOMPARE(bar->value(), 12 * h);
        f.app->set_active_scene("B");  // chosen again: it stays
        QCOMPARE(bar->value(), 12 * h);
        f.app->_render_cards();  // a change of the show: it stays
        QCOMPARE(bar->value(), 12 * h);

        QLineEdit* search = f.window->board_bar->search_field;
        // This finds 乙1, 乙10 to 乙19 and 乙100 to 乙199, 111 cards in 37 rows, so there is room to
        // scroll down before the next text. That text finds all 300 cards and still starts at the
        // top.
        search->setText("乙1");
        QCOMPARE(bar->value(), 0);
        bar->setValue(3 * h);
        search->setText("乙");
        QCOMPARE(bar->value(), 0);
        // The end of the search brings back 12 rows, the place the scene had before it, and not
        // the 3 rows scrolled while searching. Row 12 starts with card 36.
        search->clear();
        QCOMPARE(bar->value(), 12 * h);
        QCOMPARE(card_names(f).first(), QString("乙36"));
    }

    // The search narrows the cards as the user types, in the active scene or in every scene
    // (a card of another scene names it); Enter fires the only card found, Esc empties it,
    // Ctrl+F reaches it.
    void search_as_typed() {
        AppFixture f;
        ShowData& show = EngineAccess::show(*f.app);
        show.scenes.push_back(LumettaScene{"B", "乙場景", "#33D69F", ""});
        show.cues.clear();
        auto add = [&show](const char* id, const char* name, const char* scene, const char* hotkey = "",
                           const char* text = "", const char* code = "") {
            Cue c = AppFixture::cue(id, name, scene);
            c.hotkey = hotkey;
            c.text = text;
            c.external_code = code;
            c.effect = EffectText{Effect::flash};
            show.cues.push_back(c);
        };
        add("c1", "掌聲 Clap", "default", "Ctrl+F2");
        add("c2", "鈴聲", "default", "", "歡迎來到直播");
        add("c3", "ＢＧＭ１", "default", "", "", "BTN7");
        add("c4", "掌聲 B", "B");
        f.window->resize(1180, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        f.app->_render_cards();
        BoardBar* bar = f.window->board_bar;
        QLineEdit* search = bar->search_field;
        QCOMPARE(card_names(f), (QStringList{"掌聲 Clap", "鈴聲", "ＢＧＭ１"}));
        QVERIFY(bar->found_label->text().isEmpty());

        // Each search below reaches a cue through a different field: name, external code, text and
        // hotkey. Letter case makes no difference, as CLAP finds Clap.
        QTest::keyClicks(search, "CLAP");
        QCOMPARE(card_names(f), QStringList{"掌聲 Clap"});
        QCOMPARE(bar->found_label->text(), QString("找到 1 個按鈕"));
        search->setText("ｂｇｍ1");  // full-width letters find half-width and back
        QCOMPARE(card_names(f), QStringList{"ＢＧＭ１"});
        search->setText("btn7");
        QCOMPARE(card_names(f), QStringList{"ＢＧＭ１"});
        search->setText("直播");
        QCOMPARE(card_names(f), QStringList{"鈴聲"});
        search->setText("f2");
        QCOMPARE(card_names(f), QStringList{"掌聲 Clap"});

        search->setText("掌聲");
        QCOMPARE(card_names(f), QStringList{"掌聲 Clap"});
        bar->all_scenes_check->click();
        QCOMPARE(card_names(f), (QStringList{"掌聲 Clap", "掌聲 B"}));
        QCOMPARE(bar->found_label->text(), QString("找到 2 個按鈕"));
        // A card names its scene only when that is not the active one, so the first stays without
        // and the second shows the name and colour of B.
        QCOMPARE(cards_of(f)[0]->content().scene, QString());
        QCOMPARE(cards_of(f)[1]->content().scene, QString("乙場景"));
        QCOMPARE(cards_of(f)[1]->content().scene_color, QColor("#33D69F"));
        // With two cards found Enter must not guess. It fires neither and says in the status how
        // many there are.
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(f.app->status_var().get(), QString("有 2 個按鈕符合搜尋，請輸入更多文字"));
        QVERIFY(f.app->trigger_history().empty());
        // The typed text is now 掌聲 b. The other card has no b in its name or hotkey, so one card
        // is left and Enter fires it, although it belongs to the scene that is not active.
        QTest::keyClicks(search, " b");
        QCOMPARE(card_names(f), QStringList{"掌聲 B"});
        QTest::keyClick(search, Qt::Key_Enter);
        QCOMPARE(f.app->trigger_history().size(), std::size_t(1));
        QCOMPARE(f.app->trigger_history()[0].name, std::string("掌聲 B"));
        QCOMPARE(f.app->show().active_scene_id, std::string("default"));  // firing switches nothing

        search->setText("煙火");
        QVERIFY(cards_of(f).isEmpty());
        auto* title = f.grid()->cards->findChild<QLabel*>("empty_title");
        QVERIFY(title && title->isVisible());
        QCOMPARE(title->text(), QString("沒有符合搜尋的按鈕"));
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(f.app->status_var().get(), QString("沒有符合搜尋的按鈕"));
        QCOMPARE(f.app->trigger_history().size(), std::size_t(1));

        // Escape empties the text but leaves the all-scenes box checked. All four cards stay on
        // the board, and the label changes from the number found to the total.
        QTest::keyClick(search, Qt::Key_Escape);
        QVERIFY(search->text().isEmpty());
        QCOMPARE(card_names(f), (QStringList{"掌聲 Clap", "鈴聲", "ＢＧＭ１", "掌聲 B"}));
        QCOMPARE(bar->found_label->text(), QString("全部場景共 4 個按鈕"));
        QTest::keyClick(search, Qt::Key_Return);  // no words: nothing fires, nothing is said
        QCOMPARE(f.app->trigger_history().size(), std::size_t(1));
        bar->all_scenes_check->click();
        QCOMPARE(card_names(f), (QStringList{"掌聲 Clap", "鈴聲", "ＢＧＭ１"}));
        QVERIFY(bar->found_label->text().isEmpty());
        // The label found earlier is used again after cards have come back, so the empty panel has
        // to be hidden and kept, not deleted.
        QVERIFY(!title->isVisible());

        // A change of the show while a search stands: the search holds for the new list.
        search->setText("鈴");
        // The duplicate carries the searched character in its name, so it appears at once beside
        // the original while the other cards stay filtered out.
        f.app->duplicate_cue(f.app->show().cues[1]);
        QCOMPARE(card_names(f), (QStringList{"鈴聲", "鈴聲 複製"}));

        // Ctrl+F from anywhere in the window.
        f.window->activateWindow();
        // Keyboard focus is given only within an active window, so the test waits for it before
        // moving the focus to the picker.
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        f.window->scene_picker->setFocus();
        QVERIFY(!search->hasFocus());
        QTest::keyClick(f.window->scene_picker, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(search->hasFocus());
        // Ctrl+F also selects what is already typed, so the next key replaces the old search
        // instead of adding to it.
        QCOMPARE(search->selectedText(), QString("鈴"));
        QTest::keyClick(search, Qt::Key_Escape);
        QTest::keyClick(search, Qt::Key_Escape);  // on an empty search: the keys go back
        QVERIFY(!search->hasFocus());
    }

    // Five thousand cues: each keystroke narrows the board with the card widgets it had,
    // and shows exactly the cues the rule finds, in list order.
    void search_keeps_the_card_widgets() {
        AppFixture f;
        ShowData& show = EngineAccess::show(*f.app);
        show.scenes.push_back(LumettaScene{"B", "乙", "#222222", ""});
        show.cues.clear();
        for (int i = 0; i < 5000; ++i) {
            // Every fifth cue goes to B, 1000 against 4000 in the default scene, and every seventh
            // has a hotkey from F1 to F12.
            Cue c = AppFixture::cue("c" + std::to_string(i), "按鈕 " + std::to_string(i), i % 5 ? "default" : "B");
            c.hotkey = i % 7 ? "" : "F" + std::to_string(1 + i % 12);
            show.cues.push_back(c);
        }
        f.window->resize(1180, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        f.app->_render_cards();
        // The set is taken once, before the first key. Every card widget found after each key must
        // be in it, so filtering may fill and hide cards but not make new ones.
        const auto widgets = f.grid()->cards->findChildren<CueCard*>();
        const QSet<CueCard*> made(widgets.begin(), widgets.end());
        BoardBar* bar = f.window->board_bar;
        QString typed;
        for (const char* key : {"1", "2", " ", "f", "3"}) {
            QTest::keyClicks(bar->search_field, key);
            typed += key;
            // The scope is widened in the middle of typing, so both scopes are compared with a
            // search standing.
            if (typed == "12 f") bar->all_scenes_check->click();
            std::vector<std::string> expected;
            // The expected ids come from the same matching rule the board uses, applied to the
            // list one by one. What is tested is that the board keeps to the rule as the text
            // grows, with nothing lost, added or out of order.
            const CueQuery query(typed.toStdString());
            for (const Cue& c : show.cues)
                if ((bar->all_scenes_check->isChecked() || c.scene_id == "default") && query.matches(c))
                    expected.push_back(c.id);
            QCOMPARE(f.grid()->shown_ids(), expected);
            for (CueCard* card : f.grid()->cards->findChildren<CueCard*>())
                QVERIFY2(made.contains(card), qPrintable(typed));
        }
        // Without this an always empty result would pass the last step. Cue 1274 is one that is
        // found: its name holds 12, and as 1274 divides by 7 and leaves 2 divided by 12, its
        // hotkey is F3.
        QVERIFY(!f.grid()->shown_ids().empty());
    }

    // Files dropped from a file manager: one cue per picture or sound in the active scene,
    // saved once and told once; the rest listed in one box of plain text after the drop.
    void dropping_files_makes_cues() {
#ifndef Q_OS_LINUX
        QSKIP("counts the configuration file's writes with inotify");
#else
        AppFixture f;
        ShowData& show = EngineAccess::show(*f.app);
        show.scenes.push_back(LumettaScene{"B", "乙", "#222222", ""});
        f.app->set_active_scene("B");
        f.window->resize(1180, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        QStringList boxes;
        f.grid()->skipped_box = [&boxes](QWidget*, const QString& title, const QString& text) {
            boxes << title + "|" + text;
        };
        QTemporaryDir media;
        for (const QString& name :
             QStringList{"開場.mp3", "logo.PNG", "<b>notes.txt", "more/a.wav", "more/b.gif", "more/c.pdf"}) {
            QDir().mkpath(QFileInfo(media.path() + "/" + name).path());
            QFile file(media.path() + "/" + name);
            // Opening the file for writing is enough to create it, with no content. The pictures
            // and sounds are therefore told by their endings, and logo.PNG shows that capitals
            // count too.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QList<QUrl> urls;
        for (const QString& name : QStringList{"開場.mp3", "logo.PNG", "<b>notes.txt", "more"})
            urls << QUrl::fromLocalFile(media.path() + "/" + name);
        // The mix has two usable files, one of another kind, a folder with three more and a web
        // address, so a single drop covers what is taken and what is left out.
        urls << QUrl("https://example.com/x.png");
        QMimeData data;
        data.setUrls(urls);

        // The watch does not block, so reading it later ends when no event is left instead of
        // waiting for one.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // The folder is watched and not the file, because a file replaced by renaming another over
        // it is a new one that a watch on the old would not see. Both a rename into place and a
        // direct write are reported.
        QVERIFY(::inotify_add_watch(watch, QFileInfo(f.config_path()).path().toUtf8().constData(),
                                    IN_MOVED_TO | IN_CLOSE_WRITE) >= 0);
        const std::size_t before = show.cues.size();
        QWidget* target = f.grid()->viewport();
        const QPoint at = target->rect().center();
        // The enter event decides whether the drag is welcome, and an accepted one brings up the
        // hint. Move and drop follow as the window system would send them, and the drop takes the
        // hint away.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        auto* hint = f.grid()->findChild<QWidget*>("drop_hint");
        QVERIFY(hint && hint->isVisible());
        QDragMoveEvent move(at + QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QVERIFY(move.isAccepted());
        QDropEvent drop(at + QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
        QVERIFY(!hint->isVisible());

        // Two files dropped directly and two from inside the folder make four. The variable show
        // refers to the live show, so the new cues are at its end, after the count noted before.
        QCOMPARE(show.cues.size(), before + 4);
        QStringList made;
        for (std::size_t i = before; i < show.cues.size(); ++i) {
            const Cue& c = show.cues[i];
            QCOMPARE(c.scene_id, std::string("B"));
            made << QString::fromStdString(c.name + (c.image.empty() ? " sound " + c.sound : " image " + c.image))
                        .remove(media.path() + "/");
        }
        // The dropped order is kept, and the folder's files take the folder's place in it. A cue
        // is named after its file without the ending.
        QCOMPARE(made, (QStringList{"開場 sound 開場.mp3", "logo image logo.PNG", "a sound more/a.wav",
                                    "b image more/b.gif"}));
        QCOMPARE(card_names(f), (QStringList{"開場", "logo", "a", "b"}));
        QCOMPARE(f.app->status_var().get(), QString("已新增 4 個按鈕"));
        // The configuration file was put in place once.
        int writes = 0;
        // Events are read by casting into this buffer, so it must be aligned for their type; a
        // plain char array promises no such alignment.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // Events for other names in the folder, such as a temporary file written before
                // the rename, are not counted. An event with length 0 carries no name to compare.
                if (event->len && QByteArray(event->name) == "config.json") ++writes;
                // Events vary in size: the fixed part is followed by len bytes of name, padding
                // included. Stepping by the fixed part alone would land inside the name.
                p += sizeof(inotify_event) + event->len;
            }
        ::close(watch);
        QCOMPARE(writes, 1);
        QVERIFY(ProgramFiles::read(f.config_path()).contains("more/b.gif"));

        // The box comes after the drop, once, naming what was left out as it is written.
        QVERIFY(boxes.isEmpty());
        // The box was not there when the drop event returned and comes only once the event loop
        // runs, so the program the files come from is not kept waiting by an open box.
        QTRY_COMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0], "部分項目未加入|以下項目不是可讀取的圖片或音效，沒有加入：\nhttps://example.com/x.png\n" +
                               media.path() + "/<b>notes.txt\n" + media.path() + "/more/c.pdf");

        // Web addresses alone are no drop here.
        QMimeData web;
        web.setUrls({QUrl("https://example.com/y.png")});
        // The address ends like a picture, but with no local file in the drag there is nothing to
        // take, so the enter event must stay unaccepted.
        QDragEnterEvent refused(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &refused);
        QVERIFY(!refused.isAccepted());
        // Only files of other kinds: nothing is saved, the status says so, the box lists them.
        const QByteArray saved = ProgramFiles::read(f.config_path());
        // The paths are handed over without a drag. Since none can become a cue the file must keep
        // its exact bytes, and the list of skipped files still arrives later, as the second box.
        f.grid()->drop_paths({std::filesystem::path((media.path() + "/more/c.pdf").toStdString())});
        QCOMPARE(f.app->status_var().get(), QString("沒有可新增的圖片或音效檔案"));
        QCOMPARE(ProgramFiles::read(f.config_path()), saved);
        QTRY_COMPARE(boxes.size(), 2);
#endif
    }
};

// Makes the main function with a GUI application and runs the slots. The class is declared in a
// .cpp file, so the output of moc has to be included after it for Q_OBJECT to link.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
