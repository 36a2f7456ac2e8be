// Load and save of a large show against Python's json module on the same file, and the
// time from process start to the main window being shown with that show loaded.
//   bench_config            run everything (uses QT_QPA_PLATFORM as given, default offscreen)
#include "app/lumetta_app.h"
#include "ui/main_window.h"
#include "common/ids.h"
#include "common/json_text.h"
#include "platform/atomic_file.h"
#include "show/config_file.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

using namespace lumetta;

namespace {

// The monotonic clock is shared by all processes on the machine, so a reading printed by a startup
// child can be subtracted from one taken in the parent.
double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Scenes are made first, then cues, then events and sequences, because each later group copies ids
// out of the earlier ones.
ShowData big_show() {
    ShowData data;
    data.settings = default_settings(secure_token());
    for (int s = 0; s < 50; ++s)
        data.scenes.push_back(
            LumettaScene{new_id(), "場景 " + std::to_string(s), "#7C5CFC", "Ctrl+Shift+" + std::to_string(s % 10)});
    for (int i = 0; i < 5000; ++i) {
        Cue c;
        c.id = new_id();
        c.name = "按鈕 " + std::to_string(i);
        c.sound = "C:/音效/掌聲 " + std::to_string(i) + ".mp3";
        c.image = "C:/圖片/圖 " + std::to_string(i) + ".gif";
        c.text = "歡迎收看第 " + std::to_string(i) + " 集";
        c.effect = EffectText::from_word("閃光+震動");
        // With 50 scenes and 5000 cues, each scene gets 100 cues: cue 0, 50, 100 and so on fall in
        // scene 0.
        c.scene_id = data.scenes[i % 50].id;
        data.cues.push_back(std::move(c));
    }
    for (int i = 0; i < 500; ++i)
        data.events.push_back(LumettaEvent{new_id(), "事件 " + std::to_string(i), EventType::interval, data.cues[i].id,
                                           true, 60, "20:00"});
    for (int i = 0; i < 200; ++i) {
        LumettaSequence q{new_id(), "流程 " + std::to_string(i), "", {}};
        // Sequence 3 plays cues 30 to 39. The 200 sequences reach only cue 1999, so the modulo
        // matters only if the counts change.
        for (int k = 0; k < 10; ++k) q.steps.push_back({data.cues[(i * 10 + k) % 5000].id, 250});
        data.sequences.push_back(std::move(q));
    }
    return data;
}

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty; nine
// samples give index 4, and an even count gives the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Flushes, syncs and renames so that its save covers the same kind of disk work as ours. The
// rename goes to a name of its own, leaving the file being read untouched. It prints the median
// load and median save on one line, split by a space.
const char* PYTHON_BASELINE = R"PY(
import json, os, sys, time
path, tmp, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
loads, saves = [], []
for _ in range(rounds):
    t = time.perf_counter()
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    loads.append((time.perf_counter() - t) * 1000)
    t = time.perf_counter()
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False, indent=2)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path + ".py.json")
    saves.append((time.perf_counter() - t) * 1000)
loads.sort(); saves.sort()
print(loads[len(loads) // 2], saves[len(saves) // 2])
)PY";

// Prints shown, toolkit ready, application built, main entered and the cue count, in that order;
// the parent picks them out by position.
int startup_child(const char* appdata, double entered) {
    // Measured from before the parent started this process.
    qputenv("APPDATA", appdata);
    // QApplication keeps references to argc and argv, so both must outlive it.
    int argc = 1;
    char name[] = "bench_config";
    char* argv[] = {name, nullptr};
    QApplication qapp(argc, argv);
    const double toolkit = now_ms();
    LumettaApp app;
    MainWindow main_window(app);
    const double built = now_ms();
    main_window.show();
    QWindow* window = main_window.windowHandle();
    // show() returns before the window is on screen, so events are pumped until it is exposed. The
    // handle can be null at first and is fetched again each turn. The loop has no limit of its
    // own; the parent stops waiting after 60 s.
    while (!window || !window->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        window = main_window.windowHandle();
    }
    std::printf("%.3f %.3f %.3f %.3f %zu\n", now_ms(), toolkit, built, entered, app.show().cues.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Read before any Qt object exists, so that toolkit start is not counted as program loading.
    const double entered = now_ms();
    // Must branch before the QCoreApplication below, since the child makes its own QApplication
    // and a process may have only one.
    if (argc == 3 && std::string(argv[1]) == "--startup-child") return startup_child(argv[2], entered);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication core(argc, argv);
    QTemporaryDir dir;
    // The startup children get this temporary directory as APPDATA.
    QDir().mkpath(dir.path() + "/Lumetta");
    const std::filesystem::path path = (dir.path() + "/Lumetta/config.json").toStdString();
    const std::filesystem::path tmp = (dir.path() + "/Lumetta/config.json.tmp").toStdString();

    const ShowData show = big_show();
    const std::string text = config_file_text(show);
    platform::replace_file_atomically(path, tmp, text, true);
    std::printf("show: 5000 cues, 500 events, 200 sequences (10 steps each), 50 scenes; file %.1f MB\n",
                text.size() / 1e6);

    const int rounds = 9;
    std::vector<double> loads, saves, serialise;
    for (int r = 0; r < rounds; ++r) {
        double t = now_ms();
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        ShowData data;
        data.settings = default_settings("x");
        load_config_text(buffer.str(), data);
        loads.push_back(now_ms() - t);
        // The clock is not restarted after the text is made, so a save sample includes its
        // serialise sample.
        t = now_ms();
        const std::string out = config_file_text(data);
        serialise.push_back(now_ms() - t);
        // Each round overwrites the file that the next round loads.
        platform::replace_file_atomically(path, tmp, out, true);
        saves.push_back(now_ms() - t);
    }
    const double load_ms = median(loads), save_ms = median(saves);
    std::printf("lumetta: load %.1f ms, save %.1f ms (of which JSON text %.1f ms, the rest write+fsync+rename)\n",
                load_ms, save_ms, median(serialise));

    QProcess py;
    py.start("python3", {"-c", PYTHON_BASELINE, QString::fromStdString(path.string()),
                         QString::fromStdString(tmp.string()) + ".py", QString::number(rounds)});
    // Without a working python3 only the comparison is lost; the startup runs still follow.
    if (py.waitForFinished(120000) && py.exitCode() == 0) {
        const QStringList parts = QString::fromUtf8(py.readAllStandardOutput()).split(' ');
        const double py_load = parts.value(0).toDouble(), py_save = parts.value(1).toDouble();
        std::printf("python json: load %.1f ms, save %.1f ms\n", py_load, py_save);
        std::printf("ratio (python / lumetta): load %.1fx, save %.1fx, load+save %.1fx (goal >= 3x)\n",
                    py_load / load_ms, py_save / save_ms, (py_load + py_save) / (load_ms + save_ms));
    } else {
        std::printf("python baseline unavailable: %s\n", qPrintable(py.errorString()));
    }

    std::vector<double> starts, toolkits, builds, entries;
    for (int r = 0; r < 5; ++r) {
        QProcess child;
        const double t0 = now_ms();
        child.start(QCoreApplication::applicationFilePath(), {"--startup-child", dir.path()});
        // A child that hangs ends the series, and the medians then use the runs gathered so far.
        if (!child.waitForFinished(60000)) break;
        const QStringList parts = QString::fromUtf8(child.readAllStandardOutput()).split(' ');
        // If t0 is 1000 and the child reports 1250, 1100, 1180 and 1040, the start took 250 ms: 40
        // loading, 60 toolkit, 80 building and 70 left for showing.
        starts.push_back(parts.value(0).toDouble() - t0);
        toolkits.push_back(parts.value(1).toDouble() - parts.value(3).toDouble());
        entries.push_back(parts.value(3).toDouble() - t0);
        builds.push_back(parts.value(2).toDouble() - parts.value(1).toDouble());
    }
    if (!starts.empty())
        std::printf(
            "process start to main window shown (%s, 5000-cue show): median %.0f ms over %zu runs (goal < 300 ms)\n",
            qgetenv("QT_QPA_PLATFORM").constData(), median(starts), starts.size());
    // Showing is what remains after the other medians are taken off, so it need not match any
    // single run.
    if (!starts.empty())
        std::printf(
            "  of which: loading the program %.0f ms, starting the toolkit %.0f ms, building the application %.0f ms, "
            "showing %.0f ms\n",
            median(entries), median(toolkits), median(builds),
            median(starts) - median(entries) - median(toolkits) - median(builds));
    return 0;
}
