// Stage drawing figures: fitting, zoom and rotate steps against the Python imaging library's
// LANCZOS in the same run; zoom and rotate on the stage with a 4000x3000 photo (fired with the
// photo and again later, and a flash during a zoom) against the old full-frame steps and a
// full-HD photo; a very long caption against a short one; and showing
// a 180-frame full-HD GIF against the old way of reading its first frame.
//   bench_stage                 all figures
//   bench_stage --effects       only zoom and rotate on a phone photo, quiet and with two busy loops
//   bench_stage --steps         each step's drawing with the narrow and the wide kernels, quiet and
//                               with two busy loops
//   bench_stage --write-gif F   writes the 180-frame GIF to F
//   bench_stage --gif-breakdown F      where the time of F's first frame goes
//   bench_stage --load-gif[-old] F     (internal) shows F on a stage and prints load figures
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsItem>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWidget>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "stage/animation_frames.h"
#include "stage/image_render.h"
#include "stage/resample.h"
#include "stage/stage_logic.h"
#include "stage/stage_window.h"

using namespace lumetta;
using namespace lumetta::stage;

namespace {

double cpu_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Best of the runs: other work on the machine only ever adds time. The processor time
// (all threads together) does not depend on that other work.
struct Timing {
    double wall = 0, cpu = 0;
};
Timing best_of(int runs, const std::function<void()>& work) {
    Timing best{1e300, 1e300};
    for (int i = 0; i < runs; ++i) {
        const double cpu0 = cpu_now_ms();
        QElapsedTimer t;
        t.start();
        work();
        best.wall = std::min(best.wall, t.nsecsElapsed() / 1e6);
        best.cpu = std::min(best.cpu, cpu_now_ms() - cpu0);
    }
    return best;
}
double best_ms(int runs, const std::function<void()>& work) { return best_of(runs, work).wall; }

long peak_rss_kb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

// Smooth gradients with some grain: neither flat nor noise, like a photo.
QImage photo_like(QSize size, int seed) {
    QImage image(size, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int grain = int(rng.bounded(24));
            const int r = int(127 + 120 * std::sin(x * 0.004 + seed));
            const int g = int(127 + 120 * std::cos(y * 0.006 + x * 0.001));
            const int b = (x + y + seed * 40) % 256;
            line[x] = qRgb(std::clamp(r + grain - 12, 0, 255), std::clamp(g + grain - 12, 0, 255), b);
        }
    }
    return image;
}

bool write_animation_gif(const QString& path, QSize size, int frames) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.toLocal8Bit().constData(), false, &error);
    if (!gif) return false;
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = {GifByteType(i), GifByteType((i * 3) % 256), GifByteType(255 - i)};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, size.width(), size.height(), 8, 0, map) == GIF_OK;
    std::vector<GifPixelType> line(size_t(size.width()));
    for (int f = 0; ok && f < frames; ++f) {
        GraphicsControlBlock gcb{};
        gcb.DelayTime = 4;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, size.width(), size.height(), false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < size.height(); ++y) {
            // A diagonal pattern that moves from frame to frame.
            for (int x = 0; x < size.width(); ++x) line[x] = GifPixelType(((x + 2 * y) / 8 + f * 3) & 0xFF);
            ok = EGifPutLine(gif, line.data(), size.width()) == GIF_OK;
        }
    }
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// Where the time of showing a GIF's first frame went, step by step, in a fresh process: the
// toolkit's first read (a fresh full-screen buffer, filled, then decoded), its conversion,
// the image library's start, the scaling, and for comparison an index of the whole file and
// giflib's read of a plain first frame.
void gif_breakdown(const QString& path, QSize canvas) {
    QElapsedTimer t;
    t.start();
    double mark = 0;
    const auto lap = [&] {
        const double now = t.nsecsElapsed() / 1e6, ms = now - mark;
        mark = now;
        return ms;
    };
    QImageReader reader(path);
    reader.format();
    const double open = lap();
    QImage first;
    reader.read(&first);
    const double read = lap();
    scan_gif(path, 1);
    const double scan1 = lap();
    first.convertTo(FRAME_FORMAT);
    const double convert = lap();
    image_library_ready();
    const double library = lap();
    draw_on_canvas(first, 1, canvas, 1.0, 0.0, 1.0, nullptr);
    const double scale = lap();
    QImage second;
    reader.read(&second);
    const double next = lap();
    const GifScan whole = scan_gif(path, MAX_FRAMES);
    const double index = lap();
    const QImage plain = plain_first_gif_frame(path);
    const double giflib = lap();
    std::printf(
        "gif.breakdown (ms): open %.1f, toolkit first frame %.1f, scan of 1 frame %.1f, "
        "conversion %.1f, image library start %.1f, scale to %dx%d %.1f, toolkit next frame "
        "%.1f | index of all %zu frames %.1f, giflib plain first frame %.1f (%s)\n",
        open, read, scan1, convert, library, canvas.width(), canvas.height(), scale, next, whole.delays.size(), index,
        giflib, plain.isNull() ? "not plain" : "same size");
}

// How display_image showed a GIF's first frame before it handed its reader to the decoder:
// a reader by name, a Qt conversion of the frame, a decoder that opens the file again and
// decodes the first frame once more. Kept here as the baseline.
double old_display_first_frame(const QString& path, QSize canvas, std::unique_ptr<FrameDecoder>& decoder,
                               std::shared_ptr<AnimationFrames>& frames) {
    QElapsedTimer t;
    t.start();
    QImageReader reader(path);
    const QByteArray format = reader.format();
    QImage first;
    if (!reader.read(&first)) return -1;
    const GifScan scan = scan_gif(path, 1);
    const int delay = frame_delay_ms(scan.delays.empty() ? std::nullopt : scan.delays.front());
    first.convertTo(FRAME_FORMAT);
    frames = std::make_shared<AnimationFrames>();
    frames->append_unpacked(first, delay);
    decoder = std::make_unique<FrameDecoder>(path, frames, 1, MAX_FRAMES);
    const QImage shown = draw_on_canvas(first, 1, canvas, 1.0, 0.0, 1.0, nullptr);
    return shown.isNull() ? -1 : t.nsecsElapsed() / 1e6;
}

int load_gif(const QString& path, bool old_path) {
    QWidget root;
    StageWindow stage(&root);
    stage.show();
    stage.window()->resize(1920, 1080);
    QApplication::processEvents();
    // A cue fires on a stage that has been up for a while: its image library has started.
    if (qEnvironmentVariableIsEmpty("BENCH_COLD_STAGE")) {
        QElapsedTimer warm;
        warm.start();
        while (warm.elapsed() < 400) QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const long before = peak_rss_kb();
    QElapsedTimer t;
    t.start();
    if (old_path) {
        std::unique_ptr<FrameDecoder> decoder;
        std::shared_ptr<AnimationFrames> frames;
        const double ms = old_display_first_frame(path, stage.window()->size(), decoder, frames);
        while (frames && frames->count() < MAX_FRAMES && !frames->finished() && t.elapsed() < 120000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::printf("gif.old.display_image_ms %.1f\n", ms);
        std::printf("gif.old.all_frames_ms %.0f\n", t.nsecsElapsed() / 1e6);
        std::printf("gif.old.peak_rss_mb %.1f\n", peak_rss_kb() / 1024.0);
        return 0;
    }
    const auto result = stage.display_image(path, 600000);
    const double returned = t.nsecsElapsed() / 1e6;
    if (result) {
        std::printf("load failed: %s\n", qPrintable(*result));
        return 1;
    }
    while (stage.frame_count() < MAX_FRAMES && t.elapsed() < 120000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const double all_frames = t.nsecsElapsed() / 1e6;
    std::printf("gif.display_image_ms %.1f\n", returned);
    std::printf("gif.all_frames_ms %.0f\n", all_frames);
    std::printf("gif.frames %d\n", stage.frame_count());
    std::printf("gif.packed_mb %.1f\n", stage.animation_bytes() / 1048576.0);
    std::printf("gif.raw_mb %.1f\n", 1920.0 * 1080 * 4 * MAX_FRAMES / 1048576.0);
    std::printf("gif.peak_rss_mb %.1f\n", peak_rss_kb() / 1024.0);
    std::printf("gif.rss_before_mb %.1f\n", before / 1024.0);
    return 0;
}

// Notes when the event loop last handed out a timer: an effect step starts there.
class TimerWatch : public QObject {
public:
    QElapsedTimer* clock = nullptr;
    double last = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (clock && (event->type() == QEvent::Timer || event->type() == QEvent::MetaCall))
            last = clock->nsecsElapsed() / 1e6;
        return QObject::eventFilter(watched, event);
    }
};

// One firing of an effect on the stage: the time each step took to draw (from its timer to
// its rendition), how late the last step came, and the processor time of the firing.
struct EffectRun {
    double worst_step = 0, first_step = 0, worst_later = 0, last_late = 0, cpu = 0;
    int steps = 0;
};
EffectRun run_effect(StageWindow& stage, Effect effect, int interval_ms) {
    std::vector<double> done, started;
    QElapsedTimer t;
    TimerWatch watch;
    watch.clock = &t;
    qApp->installEventFilter(&watch);
    stage.set_render_observer([&](const QImage&) {
        done.push_back(t.nsecsElapsed() / 1e6);
        started.push_back(watch.last);
    });
    const double cpu0 = cpu_now_ms();
    t.start();
    stage.play_effect(EffectText{effect}, 0, QStringLiteral("#FFFFFF"));
    while (stage.pending_effect_timers() > 0 && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EffectRun run;
    run.cpu = cpu_now_ms() - cpu0;
    qApp->removeEventFilter(&watch);
    stage.set_render_observer(nullptr);
    run.steps = int(done.size());
    for (int i = 0; i < run.steps; ++i) {
        const double step = done[size_t(i)] - started[size_t(i)];
        run.worst_step = std::max(run.worst_step, step);
        if (i == 0)
            run.first_step = step;
        else
            run.worst_later = std::max(run.worst_later, step);
    }
    if (run.steps > 1) run.last_late = done[size_t(run.steps - 2)] - double(run.steps - 2) * interval_ms;
    return run;
}

const char* effect_label(Effect effect) {
    if (effect == Effect::zoom_in) return "zoom in";
    if (effect == Effect::zoom_out) return "zoom out";
    return "turn";
}

void print_run(const char* what, const char* when, Effect name, int interval, const EffectRun& run) {
    std::printf(
        "%-22s %-8s %-15s: worst step %6.1f ms vs interval %d ms = %4.2fx (first %5.1f, "
        "others %5.1f); last timed step %4.0f ms late; %d drawings, %4.0f ms cpu a firing\n",
        what, effect_label(name), when, run.worst_step, interval, run.worst_step / interval, run.first_step,
        run.worst_later, run.last_late, run.steps, run.cpu);
}

// A flash fired while a zoom runs: when its on/off changes came, against its timeline.
void flash_during_zoom(StageWindow& stage, const QString& path) {
    if (stage.display_image(path, 600000)) return;
    stage.play_effect(EffectText{Effect::zoom_in}, 0, QStringLiteral("#FFFFFF"));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 5);
    stage.play_effect(EffectText{Effect::flash}, 0, QStringLiteral("#FFFFFF"));
    const double fired = t.nsecsElapsed() / 1e6;
    std::vector<double> changes;
    int last = -1;  // -1 none yet, 0 hidden, 1 shown
    while (stage.pending_effect_timers() > 0 && t.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 2);
        int now = -1;
        for (QGraphicsItem* item : stage.items_with_tag(QStringLiteral("effect"))) now = item->isVisible() ? 1 : 0;
        if (now >= 0 && now != last) changes.push_back(t.nsecsElapsed() / 1e6 - fired);
        if (now >= 0) last = now;
    }
    int expected = 0, state = -1;
    double late = 0;
    for (int i = 0; i < FLASH_STEPS; ++i) {
        const int visible = flash_visible_at(i * FLASH_STEP_MS) ? 1 : 0;
        if (visible == state) continue;
        state = visible;
        if (size_t(expected) < changes.size()) late = std::max(late, changes[size_t(expected)] - i * FLASH_STEP_MS);
        ++expected;
    }
    std::printf(
        "%-22s flash fired 0.3 s into a zoom fired with the photo: %zu on/off changes seen, %d "
        "in its timeline; latest change %.0f ms after its time\n",
        "4000x3000 on stage", changes.size(), expected, late);
}

// Zoom and rotate on a stage showing a photo of the given size, canvas 1920x1080: fired with
// the photo (as a cue showing both does: the reduced copy is not made yet), and fired again
// later. The best of three firings, as elsewhere here (other work only ever adds time), and
// the worst of them.
void bench_effects_on(const QString& path, const char* what, bool with_flash) {
    QWidget root;
    StageWindow stage(&root);
    stage.show();
    stage.window()->resize(1920, 1080);
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 400) QApplication::processEvents(QEventLoop::AllEvents, 20);
    for (const auto& [name, interval] :
         {std::pair{Effect::zoom_in, ZOOM_STEP_MS}, std::pair{Effect::zoom_out, ZOOM_STEP_MS},
          std::pair{Effect::rotate, ROTATE_STEP_MS}}) {
        EffectRun best, worst;
        best.worst_step = 1e300;
        for (int i = 0; i < 3; ++i) {
            // A fresh load each time, so no copy is left from the one before.
            if (const auto failed = stage.display_image(path, 600000)) {
                std::printf("%s: %s\n", what, qPrintable(*failed));
                return;
            }
            const EffectRun run = run_effect(stage, name, interval);
            if (run.worst_step < best.worst_step) best = run;
            if (run.worst_step > worst.worst_step) worst = run;
        }
        print_run(what, "with the photo", name, interval, best);
        print_run(what, " (worst of 3)", name, interval, worst);
        best = {};
        best.worst_step = 1e300;
        for (int i = 0; i < 3; ++i) {
            const EffectRun run = run_effect(stage, name, interval);
            if (run.worst_step < best.worst_step) best = run;
        }
        print_run(what, "again later", name, interval, best);
    }
    if (with_flash) flash_during_zoom(stage, path);
}

// The same steps as the stage drew them before effects had a reduced copy: every one from
// the full frame (a turn keeps the fit at scale 1).
void bench_old_effect_steps(const QImage& photo) {
    const QSize canvas(1920, 1080);
    quint64 generation = 100;
    for (bool in : {true, false}) {
        double worst_zoom = 0, zoom_cpu = 0;
        for (double s : zoom_series(in)) {
            const Timing t = best_of(3, [&] { draw_on_canvas(photo, ++generation, canvas, s, 0, 1, nullptr); });
            worst_zoom = std::max(worst_zoom, t.wall);
            zoom_cpu += t.cpu;
        }
        std::printf("%-22s %-8s %-15s: worst step %6.1f ms vs interval %d ms = %4.2fx; %6.0f ms cpu a firing\n",
                    "4000x3000, old path", in ? "zoom in" : "zoom out", "", worst_zoom, ZOOM_STEP_MS,
                    worst_zoom / ZOOM_STEP_MS, zoom_cpu);
    }
    FitCache cache;
    draw_on_canvas(photo, 1, canvas, 1.0, 0, 1, &cache);
    double worst_turn = 0;
    for (int i = 1; i < ROTATE_STEPS; ++i)
        worst_turn = std::max(worst_turn,
                              best_ms(3, [&] { draw_on_canvas(photo, 1, canvas, 1.0, rotate_angle(i), 1, &cache); }));
    std::printf("%-22s %-8s %-15s: worst step %6.1f ms vs interval %d ms = %4.2fx\n", "4000x3000, old path", "turn", "",
                worst_turn, ROTATE_STEP_MS, worst_turn / ROTATE_STEP_MS);
}

// Two processes that keep both cores busy while they live (the machine at load 2 more).
class BusyLoops {
public:
    BusyLoops() {
        for (auto& p : _loops) {
            p = std::make_unique<QProcess>();
            p->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            p->waitForStarted(5000);
        }
    }
    ~BusyLoops() {
        for (auto& p : _loops) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

private:
    std::unique_ptr<QProcess> _loops[2];
};

// The drawing of each zoom and turn step as the stage makes it on a 1920x1080 canvas from its
// reduced copy of a photo (kept ready, as the worker makes it before the steps need it):
// the worst step of each kind, wall and processor time, best of three and the worst run.
void bench_step_drawings(const QImage& photo, const char* what) {
    const QSize canvas(1920, 1080);
    std::printf("%-22s %-8s: ", what, "steps");
    double cap = 1.0;
    for (bool in : {true, false})
        for (double s : zoom_series(in)) cap = std::max(cap, s);
    const QImage reduced = fit_frame(photo, fit_size(photo.size(), usable_canvas(canvas), cap));
    quint64 generation = 1000;
    for (bool in : {true, false}) {
        Timing worst{}, worst_run{};
        double at = 0;
        FitCache cache;
        for (double s : zoom_series(in)) {
            ++generation;
            Timing best{1e300, 1e300};
            for (int i = 0; i < 3; ++i) {
                cache = {};
                const Timing t =
                    best_of(1, [&] { draw_on_canvas(reduced, generation, canvas, s, 0, 1, &cache, photo.size()); });
                best.wall = std::min(best.wall, t.wall);
                best.cpu = std::min(best.cpu, t.cpu);
                worst_run.wall = std::max(worst_run.wall, t.wall);
            }
            if (best.wall > worst.wall) worst = best, at = s;
        }
        std::printf("%s worst %5.1f ms (cpu %5.1f, at x%.2f, slowest run %5.1f) vs goal %.0f; ",
                    in ? "zoom in" : "zoom out", worst.wall, worst.cpu, at, worst_run.wall, ZOOM_STEP_MS / 3.0);
    }
    FitCache cache;
    draw_on_canvas(photo, 1, canvas, 1.0, 0, 1, &cache);
    Timing worst{}, worst_run{};
    for (int i = 1; i < ROTATE_STEPS; ++i) {
        Timing best{1e300, 1e300};
        for (int r = 0; r < 3; ++r) {
            const Timing t = best_of(1, [&] { draw_on_canvas(photo, 1, canvas, 1.0, rotate_angle(i), 1, &cache); });
            best.wall = std::min(best.wall, t.wall);
            best.cpu = std::min(best.cpu, t.cpu);
            worst_run.wall = std::max(worst_run.wall, t.wall);
        }
        if (best.wall > worst.wall) worst = best;
    }
    std::printf("turn worst %5.1f ms (cpu %5.1f, slowest run %5.1f) vs goal %.0f\n", worst.wall, worst.cpu,
                worst_run.wall, ROTATE_STEP_MS / 3.0);
}

QString python_program() {
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

const char* PIL_SCRIPT = R"(
import sys, time
from PIL import Image
frame_path, photo_path, out_path, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
frame = Image.open(frame_path).convert('RGBA'); frame.load()
photo = Image.open(photo_path).convert('RGBA'); photo.load()
def med(f):
    ts = []; cs = []
    for _ in range(runs):
        c = time.process_time(); t = time.perf_counter(); f()
        ts.append((time.perf_counter() - t) * 1000); cs.append((time.process_time() - c) * 1000)
    return '%f %f' % (min(ts), min(cs))
L = Image.LANCZOS
print('frame_960', med(lambda: frame.resize((960, 540), L)))
print('frame_1920', med(lambda: frame.resize((1920, 1080), L)))
print('photo_960', med(lambda: photo.resize((720, 540), L)))
print('photo_1920', med(lambda: photo.resize((1440, 1080), L)))
print('zoom_step', med(lambda: frame.resize((2112, 1188), L)))
print('rotate_step', med(lambda: frame.resize((1920, 1080), L).rotate(-20, resample=Image.BICUBIC, expand=True)))
frame.resize((960, 540), L).save(out_path)
frame.resize((2112, 1188), L).save(out_path.replace('.png', '_up.png'))
)";

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--load-gif")) return load_gif(args[2], false);
    if (args.size() == 3 && args[1] == QLatin1String("--load-gif-old")) return load_gif(args[2], true);
    if (args.size() == 3 && args[1] == QLatin1String("--write-gif"))
        return write_animation_gif(args[2], QSize(1920, 1080), MAX_FRAMES) ? 0 : 1;
    if (args.size() == 3 && args[1] == QLatin1String("--gif-breakdown")) {
        gif_breakdown(args[2], QSize(1920, 1080));
        return 0;
    }
    if (!image_library_ready()) {
        std::printf("libvips could not start\n");
        return 1;
    }
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly)) std::printf("load average at start: %s", loadavg.readAll().constData());
    std::printf("times are the best of several runs, ours and PIL's alike\n");
    QTemporaryDir dir;
    const QString frame_path = dir.filePath(QStringLiteral("frame.png"));
    const QString photo_path = dir.filePath(QStringLiteral("photo.png"));
    const QString pil_out = dir.filePath(QStringLiteral("pil_960.png"));
    const QImage frame_argb = photo_like(QSize(1920, 1080), 1);
    const QImage photo_argb = photo_like(QSize(4000, 3000), 2);
    frame_argb.save(frame_path);
    photo_argb.save(photo_path);
    const QImage frame = frame_argb.convertToFormat(FRAME_FORMAT);
    const QImage photo = photo_argb.convertToFormat(FRAME_FORMAT);
    const int runs = 15;

    // Zoom and rotate on a phone photo, against the old path and a full-HD photo, same run.
    const auto effects = [&] {
        const QString big = dir.filePath(QStringLiteral("phone.jpg"));
        const QString small = dir.filePath(QStringLiteral("hd.jpg"));
        photo_argb.save(big, "JPEG", 90);
        frame_argb.save(small, "JPEG", 90);
        std::printf("\nzoom and rotate on a 1920x1080 canvas (a step: from its timer to its drawing):\n");
        bench_old_effect_steps(photo);
        bench_effects_on(big, "4000x3000 on stage", true);
        bench_effects_on(small, "1920x1080 on stage", false);
        std::printf("with two busy loops:\n");
        {
            BusyLoops busy;
            bench_effects_on(big, "4000x3000 on stage", false);
        }
        std::printf("\n");
    };
    if (args.size() == 2 && args[1] == QLatin1String("--steps")) {
        const QImage reduced = fit_frame(photo, QSize(2376, 1782));
        for (bool wide : {false, true}) {
            allow_wide_kernels(wide);
            const Timing scale = best_of(5, [&] { lanczos_scale(reduced, QSize(1123, 842)); });
            const Timing turn = best_of(5, [&] { bicubic_turn(frame, 40.0, QRect(0, 0, 1920, 1080)); });
            const Timing vips = best_of(5, [&] { fit_frame(reduced, QSize(1123, 842)); });
            const Timing ours_photo = best_of(3, [&] { lanczos_scale(photo, QSize(1440, 1080)); });
            const Timing vips_photo = best_of(3, [&] { fit_frame(photo, QSize(1440, 1080)); });
            std::printf("vips %.1f (cpu %.1f); photo to 1440x1080: ours %.1f (cpu %.1f) vips %.1f (cpu %.1f)\n",
                        vips.wall, vips.cpu, ours_photo.wall, ours_photo.cpu, vips_photo.wall, vips_photo.cpu);
            std::printf(
                "%s kernels: Lanczos 2376x1782 -> 1123x842 %.1f ms (cpu %.1f), turn 40 deg %.1f ms (cpu %.1f)\n",
                wide ? "wide" : "narrow", scale.wall, scale.cpu, turn.wall, turn.cpu);
        }
        for (bool wide : {false, true}) {
            allow_wide_kernels(wide);
            bench_step_drawings(photo, wide ? "4000x3000, wide" : "4000x3000, narrow");
            bench_step_drawings(frame, wide ? "1920x1080, wide" : "1920x1080, narrow");
        }
        std::printf("with two busy loops:\n");
        BusyLoops busy;
        bench_step_drawings(photo, "4000x3000, wide");
        bench_step_drawings(frame, "1920x1080, wide");
        return 0;
    }
    if (args.size() == 2 && args[1] == QLatin1String("--effects")) {
        effects();
        return 0;
    }

    fit_frame(frame, QSize(960, 540));  // warm the thread pool
    struct Row {
        const char* key;
        const char* what;
        Timing ours;
        double budget;
    };
    std::vector<Row> rows;
    const QSize canvas(1920, 1080);
    rows.push_back({"frame_960", "1920x1080 frame fitted to 960x540",
                    best_of(runs, [&] { fit_frame(frame, fit_size(frame.size(), QSize(960, 540), 1.0)); }), 0});
    rows.push_back({"frame_1920", "1920x1080 frame fitted to 1920x1080",
                    best_of(runs, [&] { fit_frame(frame, fit_size(frame.size(), canvas, 1.0)); }), 0});
    rows.push_back({"photo_960", "4000x3000 photo fitted to 960x540",
                    best_of(runs, [&] { fit_frame(photo, fit_size(photo.size(), QSize(960, 540), 1.0)); }), 0});
    rows.push_back({"photo_1920", "4000x3000 photo fitted to 1920x1080",
                    best_of(runs, [&] { fit_frame(photo, fit_size(photo.size(), canvas, 1.0)); }), 0});
    quint64 generation = 1;
    rows.push_back({"zoom_step", "zoom step (x1.1, 1920x1080 frame and canvas)",
                    best_of(runs, [&] { draw_on_canvas(frame, ++generation, canvas, 1.1, 0, 1, nullptr); }),
                    ZOOM_STEP_MS});
    rows.push_back({"rotate_step", "rotate step (fresh fit + 20 deg, 1920x1080 frame and canvas)",
                    best_of(runs, [&] { draw_on_canvas(frame, ++generation, canvas, 1.0, 20, 1, nullptr); }),
                    ROTATE_STEP_MS});

    // The baseline, same files, same sizes, same run.
    QProcess python;
    python.start(python_program(), {"-c", PIL_SCRIPT, frame_path, photo_path, pil_out, QString::number(runs)});
    QMap<QString, Timing> pil;
    if (python.waitForFinished(300000) && python.exitCode() == 0) {
        for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
            const auto parts = line.trimmed().split(' ');
            if (parts.size() == 3) pil[QString::fromUtf8(parts[0])] = {parts[1].toDouble(), parts[2].toDouble()};
        }
    } else {
        python.kill();
        python.waitForFinished(1000);
        std::printf("python3 with PIL failed: %s\n", python.readAllStandardError().constData());
    }

    std::printf("%-60s %9s %9s %7s | %9s %9s %7s | %s\n", "drawing", "ours", "PIL", "ratio", "ours cpu", "PIL cpu",
                "ratio", "step budget");
    for (const Row& row : rows) {
        const Timing base = pil.value(QString::fromLatin1(row.key), Timing{});
        const auto ratio = [](double a, double b) { return b > 0.001 ? a / b : 0.0; };
        std::printf("%-60s %9.2f %9.2f %6.2fx | %9.2f %9.2f %6.2fx | %s\n", row.what, row.ours.wall, base.wall,
                    ratio(base.wall, row.ours.wall), row.ours.cpu, base.cpu, ratio(base.cpu, row.ours.cpu),
                    row.budget > 0 ? qPrintable(QStringLiteral("%1 ms").arg(row.budget)) : "");
    }
    std::printf("(ms; wall = best elapsed time, cpu = processor time of all threads)\n");

    // Every step of both effects, as the stage draws them (the turn reuses the last fit).
    double worst_zoom = 0, worst_scale = 0;
    for (bool in : {true, false})
        for (double s : zoom_series(in)) {
            const double ms = best_ms(5, [&] { draw_on_canvas(frame, ++generation, canvas, s, 0, 1, nullptr); });
            if (ms > worst_zoom) worst_zoom = ms, worst_scale = s;
        }
    FitCache cache;
    double worst_turn = 0;
    for (int i = 1; i < ROTATE_STEPS; ++i)
        worst_turn = std::max(worst_turn,
                              best_ms(5, [&] { draw_on_canvas(frame, 0, canvas, 1.0, rotate_angle(i), 1, &cache); }));
    std::printf("worst zoom step of both series: %.2f ms at scale %.2f (step interval %d ms)\n", worst_zoom,
                worst_scale, ZOOM_STEP_MS);
    std::printf("worst rotate step as the stage draws it (fit kept): %.2f ms (step interval %d ms)\n", worst_turn,
                ROTATE_STEP_MS);

    // Agreement with the baseline on the same resize.
    for (QSize size : {QSize(960, 540), QSize(2112, 1188)}) {
        QImage theirs(size.width() == 960
                          ? pil_out
                          : QString(pil_out).replace(QStringLiteral(".png"), QStringLiteral("_up.png")));
        if (theirs.isNull()) continue;
        const QImage ours = fit_frame(frame, size).convertToFormat(QImage::Format_ARGB32);
        theirs = theirs.convertToFormat(QImage::Format_ARGB32);
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb a = ours.pixel(x, y), b = theirs.pixel(x, y);
                for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                    sum += std::abs(d);
                    worst = std::max(worst, std::abs(d));
                }
            }
        std::printf("difference from PIL (1920x1080 -> %dx%d): mean %.3f/255, max %d/255\n", size.width(),
                    size.height(), sum / (double(size.width()) * size.height() * 3), worst);
    }

    effects();

    // A caption of fifty million characters is drawn from its shown prefix: about the cost of
    // a short one.
    {
        QWidget root;
        StageWindow stage(&root);
        const QString short_caption = QStringLiteral("歡迎收看今晚的節目");
        const QString long_caption = QStringLiteral("字幕 ").repeated(50'000'000 / 3);
        const QString white = QStringLiteral("#FFFFFF");
        const double short_ms = best_ms(5, [&] { stage.display_text(short_caption, 60000, white); });
        const double long_ms = best_ms(5, [&] { stage.display_text(long_caption, 60000, white); });
        std::printf("display_text: 50 M-character caption %.2f ms, short caption %.2f ms (%.1fx)\n", long_ms, short_ms,
                    short_ms > 0.001 ? long_ms / short_ms : 0.0);
    }

    // A 180-frame full-HD animation, loaded in a fresh process so its peak memory is its own.
    const QString gif_path = dir.filePath(QStringLiteral("anim.gif"));
    QElapsedTimer made;
    made.start();
    if (!write_animation_gif(gif_path, QSize(1920, 1080), MAX_FRAMES)) {
        std::printf("could not write the GIF\n");
        return 1;
    }
    std::printf("180-frame 1920x1080 GIF written (%.1f MB) in %.1f s\n", QFile(gif_path).size() / 1048576.0,
                made.elapsed() / 1000.0);
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gif-breakdown"), gif_path});
        if (child.waitForFinished(120000))
            std::printf("%s", child.readAllStandardOutput().constData());
        else
            child.kill(), child.waitForFinished(1000);
    }
    // Each in a fresh process, so its peak memory is its own; the old way first, then the
    // stage as it is, three times each (best time kept).
    QMap<QString, double> best;
    QStringList lines;
    for (int round = 0; round < 3; ++round) {
        for (const char* mode : {"--load-gif-old", "--load-gif"}) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode), gif_path});
            if (!child.waitForFinished(300000)) {
                child.kill();
                child.waitForFinished(1000);
                std::printf("GIF load did not finish\n");
                return 1;
            }
            for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
                const auto parts = line.trimmed().split(' ');
                if (parts.size() != 2) continue;
                const QString key = QString::fromUtf8(parts[0]);
                const double value = parts[1].toDouble();
                if (!best.contains(key) || (key.endsWith(QLatin1String("_ms")) ? value < best[key] : value > best[key]))
                    best[key] = value;
            }
        }
    }
    std::printf("GIF figures: times the best of 3 runs, peak memory the largest\n");
    for (auto it = best.cbegin(); it != best.cend(); ++it) std::printf("%s %.1f\n", qPrintable(it.key()), it.value());
    const double now = best.value(QStringLiteral("gif.display_image_ms")),
                 before = best.value(QStringLiteral("gif.old.display_image_ms"));
    if (now > 0) std::printf("gif.display_image: %.1f ms, old way %.1f ms (%.2fx faster)\n", now, before, before / now);
    const double rss = best.value(QStringLiteral("gif.peak_rss_mb")),
                 old_rss = best.value(QStringLiteral("gif.old.peak_rss_mb"));
    if (rss > 0) std::printf("gif.peak_rss: %.1f MB, old way %.1f MB (%.2fx)\n", rss, old_rss, rss / old_rss);
    return 0;
}
