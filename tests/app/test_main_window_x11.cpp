// The main window on a real X server: a screenshot kept as an artefact for a look by eye.
#include "app_fixture.h"

#include <QScreen>

class TestMainWindowX11 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void screenshot() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("needs an X server");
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
};

QTEST_MAIN(TestMainWindowX11)
#include "test_main_window_x11.moc"
