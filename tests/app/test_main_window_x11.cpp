// The main window on a real X server: a screenshot kept as an artefact for a look by eye.
#include "app_fixture.h"
#include "x_server.h"
#include "ui/board_bar.h"
#include "ui/cue_card.h"
#include "widgets/flat_button.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <functional>

using lumetta::test::EngineAccess;

namespace {

QList<lumetta::CueCard*> shown_cards(const AppFixture& f) {
    QList<lumetta::CueCard*> out;
    for (lumetta::CueCard* w : f.grid()->cards->findChildren<lumetta::CueCard*>("card"))
        if (w->isVisibleTo(f.grid()->cards)) out << w;
    return out;
}

}  // namespace

class TestMainWindowX11 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void screenshot() {
        AppFixture f;
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        QTest::qWait(200);
        const QString dir = qEnvironmentVariable("LUMETTA_BUILD_DIR") + "/artifacts";
        QDir().mkpath(dir);
        const QImage shot = f.window->grab().toImage();
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(dir + "/main_window.png"));
        QCOMPARE(f.window->windowTitle(), QString("Lumetta"));
    }

    // The first render already has the width the grid shows with, so showing the window
    // does not lay the cards out a second time.
    void first_render_at_the_real_width() {
        AppFixture f;  // on a 1920 by 1080 screen the window is 1180 wide: three columns
        QCOMPARE(f.grid()->_last_card_columns, std::optional<int>(3));
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        QCOMPARE(lumetta::CardGrid::_columns_for_width(f.grid()->viewport()->width()), 3);
        QCOMPARE(f.grid()->_card_reflow_after, lumetta::NO_TIMER);
    }

    // A card widget that scrolled out of view and came back for another cue opens the menu
    // of that cue, and its entries act on it.
    void reused_card_menu_acts_on_its_cue() {
        AppFixture f;
        EngineAccess::show(*f.app).cues.clear();
        for (int i = 0; i < 90; ++i)
            EngineAccess::show(*f.app).cues.push_back(
                AppFixture::cue("c" + std::to_string(i), "卡" + std::to_string(i)));
        f.window->resize(1180, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        f.app->_render_cards();
        QSet<lumetta::CueCard*> first_widgets;
        for (lumetta::CueCard* c : shown_cards(f)) first_widgets << c;
        f.grid()->verticalScrollBar()->setValue(20 * f.grid()->row_height());
        lumetta::CueCard* reused = nullptr;
        for (lumetta::CueCard* c : shown_cards(f))
            if (first_widgets.contains(c) && c->geometry().top() >= 0) reused = c;
        QVERIFY(reused);
        const QString name = reused->content().name;
        QVERIFY(name.mid(1).toInt() >= 60);

        QObject context;  // no pick is left waiting past this test
        QStringList entries;
        std::function<void()> choose = [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return QTimer::singleShot(10, &context, choose);
            for (QAction* action : menu->actions()) {
                entries << action->text();
                if (action->text() == "複製") menu->setActiveAction(action);
            }
            QTest::keyClick(menu, Qt::Key_Return);
        };
        QTimer::singleShot(0, &context, choose);
        QTest::mouseClick(reused->menu_button(), Qt::LeftButton);
        QTRY_VERIFY(!entries.isEmpty());
        QCOMPARE(entries.first(), QString("編輯"));
        QCOMPARE(f.app->show().cues.size(), std::size_t(91));
        QCOMPARE(f.app->show().cues.back().name, name.toStdString() + " 複製");
    }

    // The board at 1920 px in each card size, and while searching (the active scene, then
    // every scene): artefacts to look at. The column counts are the board's own rule.
    void board_screenshots() {
        AppFixture f;
        lumetta::ShowData& show = EngineAccess::show(*f.app);
        show.scenes = {lumetta::LumettaScene{"default", "主舞台", "#7C5CFC", ""},
                       lumetta::LumettaScene{"talk", "聊天時段", "#33D69F", ""}};
        show.active_scene_id = "default";
        show.cues.clear();
        const char* names[] = {"掌聲 🎉",   "開場音樂", "倒數計時", "笑聲", "歡迎新朋友", "抽獎時間", "BGM１",
                               "煙火特效", "謝謝斗內", "轉場",     "收尾", "Boss 登場",  "失敗音效", "勝利"};
        const char* colors[] = {"#FF6577", "#33D69F", "#FFD166", "#7C5CFC", "#4FC3F7"};
        for (int i = 0; i < 40; ++i) {
            lumetta::Cue c = AppFixture::cue("c" + std::to_string(i), names[i % 14], i % 4 == 2 ? "talk" : "default");
            if (i >= 14) c.name += " " + std::to_string(i);
            c.color = colors[i % 5];
            c.hotkey = i % 3 ? "Ctrl+F" + std::to_string(1 + i % 12) : "";
            c.sound = i % 2 ? "a.mp3" : "";
            c.image = i % 3 == 0 ? "b.png" : "";
            c.text = i % 4 == 0 ? "歡迎來到直播" : "";
            c.effect = lumetta::EffectText::from_word(i % 2 ? "閃光" : "無");
            show.cues.push_back(c);
        }
        f.app->_render_cards();
        f.app->_refresh_scene_picker();
        f.window->resize(1920, 1000);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        const QString dir = qEnvironmentVariable("LUMETTA_BUILD_DIR") + "/artifacts";
        QDir().mkpath(dir);
        auto shoot = [&](const QString& name) {
            QTest::qWait(150);
            QVERIFY(f.window->grab().toImage().save(dir + "/" + name + ".png"));
        };
        const int expected[] = {3, 5, 7};
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(f.window->board_bar->size_buttons[i], Qt::LeftButton);
            QTRY_COMPARE(f.grid()->_card_reflow_after, lumetta::NO_TIMER);
            QCOMPARE(*f.grid()->_last_card_columns, expected[i]);
            shoot(
                QStringLiteral("board_%1").arg(QLatin1String(lumetta::card_size_word(lumetta::CARD_SIZES[i]).data())));
        }
        QTest::mouseClick(f.window->board_bar->size_buttons[1], Qt::LeftButton);
        f.window->board_bar->search_field->setText(QStringLiteral("掌聲"));
        shoot("board_search");
        f.window->board_bar->all_scenes_check->click();
        shoot("board_search_all");
        f.window->board_bar->search_field->setText(QStringLiteral("沒有這個"));
        shoot("board_search_none");
        // The narrowest window keeps the whole bar in view.
        f.window->resize(f.window->minimumSize());
        QTRY_COMPARE(f.window->width(), f.window->minimumWidth());
        shoot("board_narrow");
        for (QWidget* w : f.window->board_bar->findChildren<QWidget*>())
            if (w->isVisible())
                QVERIFY2(w->mapTo(f.window, QPoint(w->width(), 0)).x() <= f.window->width(),
                         qPrintable(w->objectName()));
    }
};

LUMETTA_X11_TEST_MAIN(TestMainWindowX11)
#include "test_main_window_x11.moc"
