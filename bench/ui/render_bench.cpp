// Rendering the card grid with 300 cards in the active scene, and firing a cue while the
// grid is that large against firing with the three sample cards.
#include "app/lumetta_app.h"
#include "ui/card_grid.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace lumetta;

namespace {
// The vector comes by value, so sorting leaves the caller's order alone. It must not be empty.
// With an even count the upper of the two middle values is taken: 10 runs give index 5, the sixth
// smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Render and lay out, as the user sees it after a change.
double time_render(LumettaApp& app, MainWindow& window) {
    QElapsedTimer t;
    t.start();
    app._render_cards();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old cards go too
    // Layout requests are posted, not run at once; sending them here puts the layout inside the
    // measured time.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return t.nsecsElapsed() / 1e6;
}

double time_trigger(LumettaApp& app, const Cue& cue) {
    std::vector<double> runs;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        app.trigger(cue);
        // Read before clear_all, so the clearing is not measured, yet each run starts after one.
        runs.push_back(t.nsecsElapsed() / 1e6);
        app.clear_all();
    }
    return median(runs);
}
}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication, which picks its platform plugin while being built; a value from the
    // caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QTemporaryDir dir;
    // Must come before LumettaApp, whose constructor already loads the configuration file.
    qputenv("APPDATA", dir.path().toUtf8());
    LumettaApp app;
    MainWindow window(app);
    window.resize(1180, 760);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;

    // A copy, because apply_import replaces the cue list; the same record is fired before and
    // after.
    Cue probe = app.show().cues.front();
    probe.effect = EffectText{Effect::flash};
    const double small_fire = time_trigger(app, probe);
    std::vector<double> small;
    for (int i = 0; i < 10; ++i) small.push_back(time_render(app, window));

    // Starts from the current show and ports, so that the import changes little besides the cues.
    BackupContents many{app.show(), app.setting(setting::serial_baud), app.setting(setting::remote_port)};
    many.data.cues.clear();
    for (int i = 0; i < 300; ++i) {
        Cue c;
        c.id = "cue" + std::to_string(i);
        c.name = "按鈕 " + std::to_string(i);
        // Runs F1 to F12 and starts over: cue 11 gets F12, cue 12 gets F1 again, so 25 cues share
        // each key.
        c.hotkey = "F" + std::to_string(1 + i % 12);
        c.sound = "a.mp3";
        c.effect = EffectText::from_word("閃光+震動");
        c.color = i % 2 ? "#FF6577" : "#33D69F";
        c.scene_id = app.show().active_scene_id;
        many.data.cues.push_back(c);
    }
    app.apply_import(std::move(many));
    std::vector<double> large;
    for (int i = 0; i < 10; ++i) large.push_back(time_render(app, window));
    const double large_fire = time_trigger(app, probe);

    std::printf("render, 3 cards:   median %.1f ms\n", median(small));
    std::printf("render, 300 cards: median %.1f ms over 10 renders (goal < 150 ms)\n", median(large));
    // A ratio near 1 means the number of cards does not slow a cue.
    std::printf("fire one cue: %.3f ms with 3 cards, %.3f ms with 300 cards (ratio %.2f; the grid is not touched)\n",
                small_fire, large_fire, large_fire / small_fire);
    return 0;
}
