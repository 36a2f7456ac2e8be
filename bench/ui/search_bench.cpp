// Typing in the board's search: the time from each key press in the field until the card
// grid has been narrowed, laid out and painted, with a 5,000-cue show (in the active scene,
// and over every scene) against the same typing with the three sample cues. The first key
// after a change of the show also folds every cue's text once; it is shown apart.
//
//   bench_search [cues]      (default: 5000)
#include "app/engine_fixture.h"
#include "app/lumetta_app.h"
#include "ui/board_bar.h"
#include "ui/card_grid.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace lumetta;
using lumetta::test::EngineAccess;

namespace {

// What a user might type, one key at a time.
const QStringList TYPED{"按鈕 12", "f3", "ｂｔｎ４", "掌聲"};

struct Figures {
    double p50 = 0, p99 = 0, worst = 0, first = 0;
    double filter_p50 = 0, filter_p99 = 0;  // the key event alone: the grid narrowed, not yet painted
};

double percentile(std::vector<double> v, int p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100)];
}

// One key press: the key event, then everything it made the event loop do (the filter,
// the layout, the paint of the changed cards).
double press(QLineEdit* field, QChar key, double* filter_ms = nullptr) {
    QElapsedTimer t;
    t.start();
    // A key event with the character's text, as an input method hands over a CJK one.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(key));
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(key));
    QApplication::sendEvent(field, &down);
    QApplication::sendEvent(field, &up);
    if (filter_ms) *filter_ms = t.nsecsElapsed() / 1e6;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return t.nsecsElapsed() / 1e6;
}

Figures type_all(MainWindow& window, int rounds) {
    QLineEdit* field = window.board_bar->search_field;
    std::vector<double> runs, filters;
    Figures f;
    // One round unmeasured: glyphs drawn for the first time cost more than any filter.
    for (const QString& text : TYPED) {
        field->clear();
        for (QChar key : text) press(field, key);
    }
    field->clear();
    window.app()._render_cards();  // a change of the show: the next key folds the texts
    f.first = press(field, QLatin1Char('1'));
    for (int round = 0; round < rounds; ++round)
        for (const QString& text : TYPED) {
            field->clear();
            QCoreApplication::processEvents();
            for (QChar key : text) {
                double filter = 0;
                runs.push_back(press(field, key, &filter));
                filters.push_back(filter);
            }
        }
    field->clear();
    f.p50 = percentile(runs, 50);
    f.p99 = percentile(runs, 99);
    f.worst = percentile(runs, 100);
    f.filter_p50 = percentile(filters, 50);
    f.filter_p99 = percentile(filters, 99);
    return f;
}

void print(const char* what, const Figures& f, double baseline_p50) {
    std::printf(
        "%-28s key to paint p50 %6.2f  p99 %6.2f  max %6.2f ms | narrowing alone p50 %5.2f  p99 %5.2f ms | "
        "first key after a change %6.2f ms | ratio p50 %.2f\n",
        what, f.p50, f.p99, f.worst, f.filter_p50, f.filter_p99, f.first, f.p50 / baseline_p50);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    QTemporaryDir dir;
    qputenv("APPDATA", dir.path().toUtf8());
    LumettaApp app;
    MainWindow window(app);
    window.resize(1180, 760);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    // Start-up's own work (the sample sounds decoded a second after start) is over first.
    QTest::qWait(3000);
    constexpr int ROUNDS = 10;

    const Figures baseline = type_all(window, ROUNDS);

    ShowData& show = EngineAccess::show(app);
    show.scenes = {LumettaScene{"default", "主場", "#7C5CFC", ""}, LumettaScene{"B", "第二", "#33D69F", ""}};
    show.active_scene_id = "default";
    show.cues.clear();
    for (int i = 0; i < count; ++i) {
        Cue c;
        c.id = "cue" + std::to_string(i);
        c.name = (i % 9 == 0 ? "掌聲 " : "按鈕 ") + std::to_string(i);
        c.hotkey = i % 7 == 0 ? "" : "Ctrl+F" + std::to_string(1 + i % 12);
        c.text = i % 3 == 0 ? "歡迎來到直播 " + std::to_string(i) : "";
        c.external_code = "BTN" + std::to_string(i);
        c.sound = "a.mp3";
        c.effect = EffectText::from_word("閃光");
        c.scene_id = i % 5 == 4 ? "B" : "default";  // four in five in the active scene
        show.cues.push_back(c);
    }
    app._render_cards();
    QCoreApplication::processEvents();

    // What any change of the view costs to paint: every card in view drawn again.
    std::vector<double> paints;
    for (int i = 0; i < 40; ++i) {
        QElapsedTimer t;
        t.start();
        (void)window.canvas->viewport()->grab();
        paints.push_back(t.nsecsElapsed() / 1e6);
    }
    const double paint_p50 = percentile(paints, 50);

    const Figures scene = type_all(window, ROUNDS);
    window.board_bar->all_scenes_check->setChecked(true);
    const Figures every = type_all(window, ROUNDS);
    window.board_bar->all_scenes_check->setChecked(false);

    std::printf("platform %s, window %dx%d, %lld keys per case\n", qPrintable(QGuiApplication::platformName()),
                window.width(), window.height(), static_cast<long long>(ROUNDS * TYPED.join("").size()));
    print("3 sample cues (baseline)", baseline, baseline.p50);
    print(qPrintable(QString("%1 cues, active scene").arg(count)), scene, baseline.p50);
    print(qPrintable(QString("%1 cues, every scene").arg(count)), every, baseline.p50);
    std::printf(
        "painting a full view of cards again, no search: p50 %.2f ms (the floor of any key that changes "
        "the cards)\n",
        paint_p50);
    std::printf("goal: p99 under 16 ms (one frame) per key with 5000 cues\n");
    return 0;
}
