// The longest time the event loop is held while the card grid opens, scrolls, switches
// scene and takes an imported backup, at growing scene sizes. A 1 ms probe timer records
// the widest gap between its ticks while each step runs inside the event loop, so layout
// and painting after the call count too.
//
//   bench_grid_stall [cues per scene ...]      (default: 300 6000 60000)
#include "app/engine_fixture.h"
#include "app/lumetta_app.h"
#include "show/config_file.h"
#include "ui/card_grid.h"
#include "ui/cue_card.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace lumetta;
using lumetta::test::EngineAccess;

namespace {

// The timer shares a thread with the work it measures, so no tick can arrive while a step, a
// layout or a paint holds that thread, and the next tick sees the whole delay as one gap. run()
// resets the readings, so one probe serves every step.
class StallProbe {
public:
    StallProbe() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            // With ticks at 1, 2 and 45 ms the gaps are 1, 1 and 43 ms, and 43 is kept.
            _worst = std::max(_worst, now - _last);
            _last = now;
        });
    }

    // Runs the step from the event loop and lets the loop settle afterwards; gives the
    // widest gap between probe ticks and the time the step's call itself took, in ms.
    std::pair<double, double> run(const std::function<void()>& step, int settle_ms = 120) {
        bool done = false;
        qint64 call_ns = 0;
        QElapsedTimer since_done;
        // The lambda captures locals by reference, which holds because the loop below does not end
        // until it has set done.
        QTimer::singleShot(0, [&] {
            QElapsedTimer t;
            t.start();
            step();
            call_ns = t.nsecsElapsed();
            done = true;
            since_done.start();
        });
        // The step is queued but cannot run before events are processed, so the clock and both
        // readings start ahead of it. A step that blocks before the first tick is then measured
        // from zero.
        _clock.start();
        _last = 0;
        _worst = 0;
        _timer.start();
        // done is tested first because since_done has no start time until the step has returned.
        // Waiting for events cannot sleep past the settle time, as the running probe timer keeps
        // waking the loop.
        while (!done || since_done.elapsed() < settle_ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        _timer.stop();
        return {_worst / 1e6, call_ns / 1e6};
    }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0, _worst = 0;
};

// The result depends on the arguments alone, so repeated runs get equal data. For i = 8 in scene
// "B" the id is "B-cue8", the hotkey "F9" and the color "#33D69F"; i = 7 gets no hotkey. Hotkeys
// repeat, while the scene prefix keeps ids distinct.
Cue make_cue(int i, const std::string& scene) {
    Cue c;
    c.id = scene + "-cue" + std::to_string(i);
    c.name = "按鈕 " + std::to_string(i);
    c.hotkey = i % 7 == 0 ? "" : "F" + std::to_string(1 + i % 12);
    c.sound = "a.mp3";
    c.effect = EffectText::from_word("閃光+震動");
    c.color = i % 2 ? "#FF6577" : "#33D69F";
    c.scene_id = scene;
    return c;
}

// The search goes through all levels below the canvas and counts hidden cards too.
int card_widgets(MainWindow& window) { return static_cast<int>(window.canvas->findChildren<CueCard*>().size()); }

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when QApplication is constructed, so this must come first. A
    // value already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {300, 6000, 60000};

    QTemporaryDir dir;
    // Set before the app is constructed, so a lookup of APPDATA from there on finds the temporary
    // directory. dir is declared ahead of app and window and is therefore removed after both are
    // destroyed.
    qputenv("APPDATA", dir.path().toUtf8());
    LumettaApp app;
    MainWindow window(app);
    window.resize(1180, 760);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    StallProbe probe;
    std::printf("platform %s, window %dx%d, grid viewport %dx%d\n", qPrintable(QGuiApplication::platformName()),
                window.width(), window.height(), window.canvas->viewport()->width(),
                window.canvas->viewport()->height());
    std::printf("%8s  %-28s %12s %12s %10s\n", "cues", "step", "stall ms", "call ms", "widgets");

    for (const int n : sizes) {
        // A reference, so the edits below change the engine's own data without going through the
        // app's operations.
        ShowData& show = EngineAccess::show(app);
        show.scenes = {LumettaScene{"default", "A", "#7C5CFC", ""}, LumettaScene{"B", "B", "#33D69F", ""}};
        show.active_scene_id = "default";
        show.cues.clear();
        // n counts cues per scene, so a row marked 300 runs on a show of 600.
        show.cues.reserve(2 * static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) show.cues.push_back(make_cue(i, "default"));
        for (int i = 0; i < n; ++i) show.cues.push_back(make_cue(i, "B"));
        // The probe has finished by the time the body runs, so the widget count is the one after
        // the step settled.
        auto report = [&](const char* step, std::pair<double, double> r) {
            std::printf("%8d  %-28s %12.1f %12.1f %10d\n", n, step, r.first, r.second, card_widgets(window));
            std::fflush(stdout);
        };

        report("render (open the scene)", probe.run([&] { app._render_cards(); }));

        // Wheel-sized steps down the first 200 rows, then one jump to the end and back.
        QScrollBar* bar = window.canvas->verticalScrollBar();
        const int step = std::max(1, window.canvas->viewport()->height() / 10);
        double worst_scroll = 0, worst_call = 0;
        // A scene that fits the viewport has nothing to scroll, so the loop ends at once and the
        // row shows zeros.
        for (int i = 0; i < 60 && bar->value() < bar->maximum(); ++i) {
            // The short settle time keeps 60 turns to about 0.3 s of waiting, against 7.2 s at the
            // default.
            auto r = probe.run([&] { bar->setValue(bar->value() + 3 * step); }, 5);
            // The two maxima are kept apart and may come from different turns.
            worst_scroll = std::max(worst_scroll, r.first);
            worst_call = std::max(worst_call, r.second);
        }
        report("scroll, 60 wheel turns", {worst_scroll, worst_call});
        report("scroll to the end", probe.run([&] { bar->setValue(bar->maximum()); }));
        report("scroll to the top", probe.run([&] { bar->setValue(0); }));

        report("switch scene (whole op)", probe.run([&] { app.set_active_scene("B"); }));
        report("switch back (whole op)", probe.run([&] { app.set_active_scene("default"); }));
        // Where a switch spends its time: the grid's part, then the engine's other steps.
        report("  grid part of a switch", probe.run([&] {
            // Setting the id directly leaves out the rest of set_active_scene. "B" stays active
            // for the rows that follow, until it is put back before the import.
            show.active_scene_id = "B";
            Q_EMIT app.scene_switched();
            app._render_cards();
        }));
        report("  scene picker refresh", probe.run([&] { app._refresh_scene_picker(); }));
        report("  hotkey refresh", probe.run([&] { EngineAccess::refresh_hotkeys(app); }));
        report("  configuration save", probe.run([&] { EngineAccess::save(app); }));
        report("    of which the text", probe.run([&] { (void)config_file_text(app.show()); }));
        // The copy is also destroyed inside the step, so the call time covers both.
        report("    a copy of the show", probe.run([&] { const ShowData copy = app.show(); }));
        report("    fingerprint of the records", probe.run([&] { (void)records_fingerprint(app.show()); }));
        // Declared outside both steps so that the second call receives what the first left in it,
        // with the show unchanged in between.
        ConfigTextCache cache;
        report("    the text, kept for later", probe.run([&] { (void)config_file_parts(app.show(), cache); }));
        report("    the text again, settings only", probe.run([&] { (void)config_file_parts(app.show(), cache); }));
        show.active_scene_id = "default";
        app._render_cards();

        // Clearing this copy's cues leaves the live show alone. The backup keeps both scenes but
        // has cues for "default" only, n in place of 2n.
        ShowData backup = app.show();
        backup.cues.clear();
        for (int i = 0; i < n; ++i) backup.cues.push_back(make_cue(i, "default"));
        auto read = read_backup_text(config_file_text(backup));
        if (auto* contents = std::get_if<BackupContents>(&read)) {
            // Writing and reading the text happen before the probe starts, so the import row
            // covers apply_import alone. The step can move the contents away because run() calls
            // it once.
            BackupContents imported = std::move(*contents);
            report("import backup (whole op)", probe.run([&] { app.apply_import(std::move(imported)); }));
        } else {
            std::printf("%8d  backup refused: %s\n", n, std::get<std::string>(read).c_str());
        }
        report("render after import", probe.run([&] { app._render_cards(); }));
    }
    return 0;
}
