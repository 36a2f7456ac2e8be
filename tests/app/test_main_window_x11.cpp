// The main window on a real X server: a screenshot kept as an artefact for a look by eye.
#include "app_fixture.h"
#include "x_server.h"

#include <QScreen>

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
};

LUMETTA_X11_TEST_MAIN(TestMainWindowX11)
#include "test_main_window_x11.moc"
