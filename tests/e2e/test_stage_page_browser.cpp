// The overlay page in a headless browser beside the running program's stage window: where
// nothing is shown it is fully transparent; a fired cue's picture (soft alpha) and its
// caption at each of the three heights look as the stage window shows them, laid over the
// stage's own background; the next cue takes the caption's place, and stopping everything
// clears it. With ?audio=1 it plays the firing's sound at the cue's volume. Needs a real X
// server and Chromium.
#include "devtools_browser.h"
#include "program_runner.h"
#include "x_server.h"
#include "x_windows.h"

#include <QColor>
#include <QJsonArray>
#include <QPainter>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cmath>

namespace {

constexpr int WAIT_MS = 30000;
const QByteArray TOKEN = "Overlay-Token_42";
const QRgb GREEN = qRgb(0, 255, 0);
// A page pixel and the stage's may differ this much on average, per channel (of 255).
constexpr double MEAN_LIMIT = 3.0;
// And a caption's box this many pixels at each edge.
constexpr int BOX_LIMIT = 4;

int free_port() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Colours across, soft alpha falling off towards the edges: what scaling and blending show.
QImage soft_picture(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = (x - w / 2.0) / (w / 2.0), dy = (y - h / 2.0) / (h / 2.0);
            const double a = std::clamp(1.4 - 1.2 * std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
            image.setPixel(x, y, qRgba(255 * x / w, 255 * y / h, 160, int(std::lround(255 * a))));
        }
    return image;
}

// Two frames of 120 x 80, the second's colours swapped and a transparent corner in both: the
// first is shown for FIRST_FRAME_CS hundredths of a second, the second for a minute.
constexpr int FIRST_FRAME_CS = 400;
QByteArray two_frame_gif() {
    const int w = 120, h = 80;
    auto le16 = [](int v) {
        QByteArray out(1, char(v & 0xFF));
        return out + char((v >> 8) & 0xFF);
    };
    QByteArray gif = "GIF89a";
    gif += le16(w) + le16(h);
    gif += char(0xF7);  // a table of 256 colours
    gif += QByteArray("\0\0", 2);
    QByteArray table(768, '\0');
    const QList<QRgb> colours{qRgb(230, 40, 40), qRgb(40, 80, 230), qRgb(250, 220, 60), qRgb(0, 0, 0)};
    for (int i = 0; i < colours.size(); ++i) {
        table[3 * i] = char(qRed(colours[i]));
        table[3 * i + 1] = char(qGreen(colours[i]));
        table[3 * i + 2] = char(qBlue(colours[i]));
    }
    gif += table;
    gif += QByteArray("\x21\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0", 19);  // loops for ever
    for (int frame = 0; frame < 2; ++frame) {
        // Shown for its delay, then left for the next to cover; colour 3 is transparent.
        gif += QByteArray("\x21\xF9\x04\x05", 4) + le16(frame == 0 ? FIRST_FRAME_CS : 6000) + QByteArray("\x03\0", 2);
        gif += QByteArray("\x2C\0\0\0\0", 5) + le16(w) + le16(h) + QByteArray("\0\x08", 2);
        // Codes of 9 bits, every pixel a literal, the table cleared before it could grow.
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        auto put = [&](int code) {
            bits |= quint32(code) << count;
            for (count += 9; count >= 8; count -= 8, bits >>= 8) data += char(bits & 0xFF);
        };
        for (int i = 0; i < w * h; ++i) {
            if (i % 100 == 0) put(256);
            const int x = i % w, y = i / w;
            int index = (x < w / 2) != (frame == 1) ? 0 : 1;
            if (y > h * 2 / 3) index = 2;
            if (x < 20 && y < 20) index = 3;
            put(index);
        }
        put(257);
        if (count > 0) data += char(bits & 0xFF);
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            gif += char(block.size()) + block;
        }
        gif += '\0';
    }
    return gif + ';';
}

const QString LONG_CAPTION = QStringLiteral(
    "歡迎大家來到今天的直播，我們一起玩遊戲，記得按讚訂閱分享，感謝每一位觀眾的支持與陪伴，我們下次見！");

QByteArray config(int port, const QTemporaryDir& media) {
    const QJsonObject settings{{"remote_enabled", true},    {"remote_port", port},
                               {"remote_allow_lan", false}, {"remote_token", QString::fromUtf8(TOKEN)},
                               {"stage_mode", "green"},     {"stage_geometry", "800x450+10+10"}};
    auto cue = [](const char* id, const QString& text, const char* position, const char* color = "#ff3030") {
        return QJsonObject{{"id", id},
                           {"name", id},
                           {"color", color},
                           {"text", text},
                           {"text_size", 48},
                           {"text_position", QString::fromUtf8(position)},
                           {"duration_ms", 600000},
                           {"cooldown_ms", 0},
                           {"effect", QString::fromUtf8("無")}};
    };
    // Some with an effect: compared once it has run out.
    QJsonObject pic = cue("pic", "", "下方");
    pic["image"] = media.filePath("soft.png");
    pic["effect"] = QString::fromUtf8("放大 + 彩色邊框");
    QJsonObject big = cue("big", "", "下方");
    big["image"] = media.filePath("big.png");
    QJsonObject gif = cue("gif", "", "下方");
    gif["image"] = media.filePath("two.gif");
    gif["effect"] = QString::fromUtf8("旋轉");
    QJsonObject sound = cue("snd", "", "下方");
    sound["sound"] = media.filePath("tone.wav");
    sound["volume"] = 37;
    sound["duration_ms"] = 3000;
    const QString caption = QStringLiteral("紅字 RED CAPTION <b>&amp;</b>");
    const auto with_effect = [](QJsonObject c, const char* effect) {
        c["effect"] = QString::fromUtf8(effect);
        return c;
    };
    // Far too large for the stage at its own size: drawn smaller and wrapped.
    QJsonObject long_caption = cue("long", LONG_CAPTION, "下方", "#40e0ff");
    long_caption["text_size"] = 72;
    const QJsonArray cues{pic,
                          big,
                          gif,
                          sound,
                          with_effect(cue("top", caption, "上方"), "閃光 + 脈衝"),
                          cue("middle", caption + QStringLiteral(" 置中的一行字幕會折行到第二行"), "中央", "#2080ff"),
                          cue("bottom", caption, "下方", "#ffd166"),
                          long_caption};
    return QJsonDocument(QJsonObject{{"version", 1}, {"cues", cues}, {"settings", settings}}).toJson();
}

// A second of a quiet tone, 8 kHz mono.
QByteArray tone_wav() {
    const int rate = 8000, samples = rate;
    QByteArray data;
    for (int i = 0; i < samples; ++i) {
        const auto v = static_cast<qint16>(2000 * std::sin(2 * M_PI * 440 * i / rate));
        data += char(v & 0xFF);
        data += char((v >> 8) & 0xFF);
    }
    auto le = [](quint32 v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
        return out;
    };
    auto le32 = [&](quint32 v) { return le(v, 4); };
    auto le16 = [&](quint32 v) { return le(v, 2); };
    return "RIFF" + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) + le32(rate * 2) +
           le16(2) + le16(16) + "data" + le32(data.size()) + data;
}

// The viewable stage window's own pixels, or a null image while there is none.
QImage stage_pixels(Display* d) {
    QList<Window> found;
    find_titled(d, DefaultRootWindow(d), STAGE_TITLE, found);
    for (Window w : found) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
        const auto destroy = [](XImage* i) { XDestroyImage(i); };
        const std::unique_ptr<XImage, decltype(destroy)> grabbed(
            XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap), destroy);
        if (!grabbed) continue;
        QImage image(a.width, a.height, QImage::Format_RGB32);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                image.setPixel(x, y, QRgb(0xFF000000u | (XGetPixel(grabbed.get(), x, y) & 0xFFFFFFu)));
        return image;
    }
    return {};
}

// The page laid over the stage's background, as a window capture of the stage would show it.
QImage over_green(const QImage& page) {
    QImage out(page.size(), QImage::Format_RGB32);
    out.fill(GREEN);
    QPainter painter(&out);
    painter.drawImage(0, 0, page);
    return out;
}

double mean_difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// Where the picture is not the stage's green (nothing: a null rect).
QRect ink_box(const QImage& rgb) {
    QRect box;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            if (std::abs(qRed(p)) + std::abs(qGreen(p) - 255) + std::abs(qBlue(p)) > 96) box |= QRect(x, y, 1, 1);
        }
    return box;
}

int opaque_pixels(const QImage& argb) {
    int n = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) n += qAlpha(argb.pixel(x, y)) != 0;
    return n;
}

QString js(const QString& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

QByteArray shown(const QJsonObject& answer) { return QJsonDocument(answer).toJson(QJsonDocument::Compact); }

#define QVERIFY_PAGE(answer)                                                        \
    do {                                                                            \
        const QJsonObject page_answer_ = (answer);                                  \
        QVERIFY2(!page_answer_.contains("error"), shown(page_answer_).constData()); \
    } while (false)

// The longest an effect on these cues runs: looks this far apart agree only once it is over
// (a blinking border agrees with itself every other step).
constexpr int EFFECT_SPAN_MS = 1000;

// Whatever shows, once two looks gap_ms apart agree (bounded).
template <typename Look>
QImage settled(Look look, int gap_ms = 150) {
    QImage last = look();
    for (QDeadlineTimer deadline(WAIT_MS); !deadline.hasExpired();) {
        QTest::qWait(gap_ms);
        QImage now = look();
        if (!now.isNull() && now == last) return now;
        last = std::move(now);
    }
    return {};
}

struct Overlay {
    ProgramRunner runner;
    QTemporaryDir media;
    int port = free_port();
    DevToolsBrowser browser;
    QSize size;  // the stage window's

    bool prepare() {
        if (!media.isValid() || port <= 0 || !soft_picture(400, 300).save(media.filePath("soft.png")) ||
            !soft_picture(1600, 1200).save(media.filePath("big.png")))
            return false;
        QFile gif(media.filePath("two.gif"));
        if (!gif.open(QIODevice::WriteOnly) || gif.write(two_frame_gif()) <= 0) return false;
        QFile wav(media.filePath("tone.wav"));
        if (!wav.open(QIODevice::WriteOnly) || wav.write(tone_wav()) <= 0) return false;
        runner.write_config(config(port, media));
        return true;
    }

    void start(QProcess& program) const {
        // Sounds play to a file, at the pace of a sound card.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SDL_AUDIODRIVER", "disk");
        env.insert("SDL_DISKAUDIOFILE", media.filePath("audio.raw"));
        program.setProcessEnvironment(env);
        runner.start(program, "xcb");
    }

    bool takes_commands() const {
        for (QDeadlineTimer up(WAIT_MS);; QTest::qWait(50)) {
            if (runner.command({"--status"}).code == 0) return true;
            if (up.hasExpired()) return false;
        }
    }

    bool command(const QStringList& arguments) const { return runner.command(arguments).code == 0; }

    QString url(const QString& extra = {}) const {
        return QStringLiteral("http://127.0.0.1:%1/stage?token=%2&w=%3&h=%4%5")
            .arg(port)
            .arg(QString::fromUtf8(TOKEN))
            .arg(size.width())
            .arg(size.height())
            .arg(extra);
    }

    // The page at the stage's size, its channel up.
    QJsonObject open(const QString& extra = {}) {
        QJsonObject answer = browser.viewport(size.width(), size.height());
        if (answer.contains("error")) return answer;
        answer = browser.open(url(extra));
        if (answer.contains("error")) return answer;
        return browser.wait("s.conn === 'live'");
    }
};

}  // namespace

class TestStagePageBrowser : public QObject {
    Q_OBJECT

    DisplayHandle _display{nullptr, XCloseDisplay};
    Display* d = nullptr;

    // The stage window once a firing has brought it up: its size, to open the page at.
    bool bring_up_stage(Overlay& overlay) {
        if (!overlay.command({"--trigger", "top"})) return false;
        for (QDeadlineTimer deadline(WAIT_MS); !deadline.hasExpired(); QTest::qWait(50)) {
            const QImage stage = stage_pixels(d);
            if (!stage.isNull() && !ink_box(stage).isEmpty()) {
                overlay.size = stage.size();
                return overlay.command({"--stop-all"});
            }
        }
        return false;
    }

    // The stage and the page once both have settled with something on show. With
    // LUMETTA_SHOTS_DIR set, both are kept there as name-stage.png and name-page.png.
    std::pair<QImage, QImage> both_showing(Overlay& overlay, const QString& name) {
        const QImage stage = settled(
            [this] {
                const QImage s = stage_pixels(d);
                return s.isNull() || ink_box(s).isEmpty() ? QImage() : s;
            },
            EFFECT_SPAN_MS);
        // The page's own count of effect steps to come.
        if (overlay.browser.wait("effectTimers.size === 0").contains("error")) return {};
        const QImage page = settled([&overlay] { return overlay.browser.screenshot(); });
        if (const QString dir = qEnvironmentVariable("LUMETTA_SHOTS_DIR"); !dir.isEmpty()) {
            stage.save(dir + "/" + name + "-stage.png");
            page.save(dir + "/" + name + "-page.png");
        }
        return {stage, page};
    }

private Q_SLOTS:
    void init() {
        if (!lumetta::testing::x_server_answers()) QSKIP("needs an X server");
        _display = open_display();
        d = _display.get();
        QVERIFY(d);
    }

    void page_shows_what_the_stage_shows() {
        Overlay overlay;
        QVERIFY(overlay.prepare());
        QProcess program;
        KillOnExit program_guard{program};
        overlay.start(program);
        QVERIFY(overlay.takes_commands());
        const QString started = overlay.browser.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(bring_up_stage(overlay));
        QVERIFY_PAGE(overlay.open());

        // Nothing on show: not one pixel of the page covers the stream.
        QImage page = overlay.browser.screenshot();
        QCOMPARE(page.size(), overlay.size);
        QCOMPARE(opaque_pixels(page), 0);

        // A picture with soft edges, enlarged or reduced to fit, and blended as the stage does.
        for (const char* id : {"pic", "big"}) {
            QVERIFY(overlay.command({"--trigger", id}));
            QVERIFY_PAGE(overlay.browser.wait("document.querySelector('#stage img') !== null"));
            const auto [stage, shown_page] = both_showing(overlay, QString::fromLatin1(id));
            QVERIFY(!stage.isNull() && !shown_page.isNull());
            const double mean = mean_difference(over_green(shown_page), stage);
            qInfo("picture %s: mean difference %.3f of 255 per channel", id, mean);
            QVERIFY2(mean <= MEAN_LIMIT, qPrintable(QString::number(mean)));
            QVERIFY(overlay.command({"--stop-all"}));
            QVERIFY_PAGE(overlay.browser.wait("document.querySelector('#stage img') === null"));
        }

        // An animation: its first frame on both, then its second, each the same on both.
        QVERIFY(overlay.command({"--trigger", "gif"}));
        QVERIFY_PAGE(overlay.browser.wait("document.querySelector('#stage img') !== null"));
        for (const int frame : {0, 1}) {
            // Left of the middle, above the yellow band: red in the first frame, blue in the second.
            const auto in_frame = [frame](const QImage& image) {
                if (image.isNull()) return false;
                const QRgb p = image.pixel(image.width() / 2 - 60, image.height() / 3);
                return frame == 0 ? qRed(p) > 200 && qBlue(p) < 80 : qBlue(p) > 200 && qRed(p) < 80;
            };
            const QImage stage = settled(
                [&] {
                    const QImage s = stage_pixels(d);
                    return in_frame(s) ? s : QImage();
                },
                EFFECT_SPAN_MS);
            QVERIFY_PAGE(overlay.browser.wait("effectTimers.size === 0"));
            const QImage shown_page = settled([&] {
                const QImage p = overlay.browser.screenshot();
                return in_frame(over_green(p)) ? p : QImage();
            });
            QVERIFY2(!stage.isNull() && !shown_page.isNull(), frame == 0 ? "first frame" : "second frame");
            if (const QString dir = qEnvironmentVariable("LUMETTA_SHOTS_DIR"); !dir.isEmpty()) {
                stage.save(QStringLiteral("%1/gif%2-stage.png").arg(dir, QString::number(frame)));
                shown_page.save(QStringLiteral("%1/gif%2-page.png").arg(dir, QString::number(frame)));
            }
            const double mean = mean_difference(over_green(shown_page), stage);
            qInfo("animation, frame %d: mean difference %.3f of 255 per channel", frame + 1, mean);
            QVERIFY2(mean <= MEAN_LIMIT, qPrintable(QString::number(mean)));
        }
        QVERIFY(overlay.command({"--stop-all"}));
        QVERIFY_PAGE(overlay.browser.wait("document.querySelector('#stage img') === null"));
        double mean = 0;

        // The caption at each height: as large, wrapped and placed as the stage's, in its colour;
        // and one too large for the stage, shrunk and wrapped alike.
        for (const char* id : {"top", "middle", "bottom", "long"}) {
            QVERIFY(overlay.command({"--trigger", id}));
            QVERIFY_PAGE(overlay.browser.wait("document.querySelectorAll('.caption').length === 1"));
            const auto [stage_caption, page_caption] = both_showing(overlay, QString::fromLatin1(id));
            QVERIFY(!stage_caption.isNull() && !page_caption.isNull());
            const QImage laid = over_green(page_caption);
            mean = mean_difference(laid, stage_caption);
            const QRect stage_box = ink_box(stage_caption), page_box = ink_box(laid);
            qInfo(
                "caption %s: mean difference %.3f of 255 per channel; box on stage %d,%d %dx%d, on the page "
                "%d,%d %dx%d",
                id, mean, stage_box.x(), stage_box.y(), stage_box.width(), stage_box.height(), page_box.x(),
                page_box.y(), page_box.width(), page_box.height());
            QVERIFY2(mean <= MEAN_LIMIT, qPrintable(QString::number(mean)));
            QVERIFY(std::abs(stage_box.left() - page_box.left()) <= BOX_LIMIT);
            QVERIFY(std::abs(stage_box.right() - page_box.right()) <= BOX_LIMIT);
            QVERIFY(std::abs(stage_box.top() - page_box.top()) <= BOX_LIMIT);
            QVERIFY(std::abs(stage_box.bottom() - page_box.bottom()) <= BOX_LIMIT);
            if (qstrcmp(id, "long") == 0) {
                // Smaller than the cue's 72 points (96 px) and on more than one line, inside the stage.
                const QJsonObject look =
                    QJsonDocument::fromJson(overlay.browser
                                                .eval("(() => { const c = document.querySelector('.caption'); "
                                                      "return JSON.stringify({px: parseFloat(c.style.fontSize), "
                                                      "lines: c.textContent.split('\\n').length}); })()")
                                                .toString()
                                                .toUtf8())
                        .object();
                qInfo("long caption on the page: %d px, %d lines", look.value("px").toInt(),
                      look.value("lines").toInt());
                QVERIFY(look.value("px").toDouble() < 96);
                QVERIFY(look.value("lines").toInt() >= 2);
                QVERIFY(QRect(QPoint(0, 0), overlay.size).contains(stage_box));
                QVERIFY(stage_box.bottom() < overlay.size.height() - 1);
            }
            QVERIFY(overlay.command({"--stop-all"}));
            QVERIFY_PAGE(overlay.browser.wait("document.querySelectorAll('.caption').length === 0"));
        }
        // The caption is text: markup in it stays characters (here on two lines, broken at a space).
        QVERIFY(overlay.command({"--trigger", "top"}));
        QVERIFY_PAGE(overlay.browser.wait(
            QStringLiteral("(() => { const c = document.querySelector('.caption'); return c !== null && "
                           "c.textContent.replace(/\\n/g, ' ') === %1 && c.children.length === 0; })()")
                .arg(js(QStringLiteral("紅字 RED CAPTION <b>&amp;</b>")))));

        // The next caption takes the place of the one before, the picture staying.
        QVERIFY(overlay.command({"--trigger", "pic"}));
        QVERIFY(overlay.command({"--trigger", "bottom"}));
        QVERIFY_PAGE(overlay.browser.wait(
            "document.querySelectorAll('.caption').length === 1 && document.querySelector('.caption').style.color "
            "=== 'rgb(255, 209, 102)' && document.querySelector('#stage img') !== null"));
        const auto [stage_both, page_both] = both_showing(overlay, "replaced");
        mean = mean_difference(over_green(page_both), stage_both);
        qInfo("picture and replacing caption: mean difference %.3f of 255 per channel", mean);
        QVERIFY2(mean <= MEAN_LIMIT, qPrintable(QString::number(mean)));

        // A page that joins now shows what is on show.
        QVERIFY_PAGE(overlay.open());
        QVERIFY_PAGE(overlay.browser.wait(
            "document.querySelectorAll('.caption').length === 1 && document.querySelector('#stage img') !== null"));
        const auto [stage_joined, page_joined] = both_showing(overlay, "joined");
        mean = mean_difference(over_green(page_joined), stage_joined);
        qInfo("joined while both show: mean difference %.3f of 255 per channel", mean);
        QVERIFY2(mean <= MEAN_LIMIT, qPrintable(QString::number(mean)));

        // Stopping everything clears the page with the stage.
        QVERIFY(overlay.command({"--stop-all"}));
        QVERIFY_PAGE(overlay.browser.wait(
            "document.querySelectorAll('.caption').length === 0 && document.querySelector('#stage img') === null"));
        page = settled([&overlay] { return overlay.browser.screenshot(); });
        QCOMPARE(opaque_pixels(page), 0);

        QVERIFY(ProgramRunner::end(program));
    }

    // With ?audio=1 the firing's sound plays in the page at the cue's volume; stopping
    // everything stops it. Without it, the page plays nothing. The canvas is the one the
    // address asks for, within bounds, scaled whole into the viewport and centred.
    void page_plays_the_sound_when_asked_and_keeps_its_canvas() {
        Overlay overlay;
        QVERIFY(overlay.prepare());
        QProcess program;
        KillOnExit program_guard{program};
        overlay.start(program);
        QVERIFY(overlay.takes_commands());
        const QString started = overlay.browser.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        overlay.size = QSize(640, 360);

        QVERIFY_PAGE(overlay.open());
        QVERIFY(overlay.command({"--trigger", "snd"}));
        QVERIFY(overlay.command({"--trigger", "top"}));  // after the sound's firing
        QVERIFY_PAGE(overlay.browser.wait("document.querySelectorAll('.caption').length === 1"));
        QCOMPARE(overlay.browser.eval("sounds.size").toInt(), 0);

        QVERIFY_PAGE(overlay.open("&audio=1"));
        QVERIFY(overlay.command({"--trigger", "snd"}));
        QVERIFY_PAGE(overlay.browser.wait(
            "sounds.size === 1 && (() => { const a = Array.from(sounds)[0]; return !a.paused && a.currentTime > 0 && "
            "Math.abs(a.volume - 0.37) < 1e-9 && a.src.includes('/media/snd/sound?'); })()"));
        QVERIFY(overlay.command({"--stop-all"}));
        QVERIFY_PAGE(overlay.browser.wait("sounds.size === 0"));

        QVERIFY_PAGE(overlay.browser.viewport(960, 540));
        const QString base = QStringLiteral("http://127.0.0.1:%1/stage?token=%2")
                                 .arg(QString::number(overlay.port), QString::fromUtf8(TOKEN));
        const QList<std::pair<QString, QString>> canvases{
            {"", "[1920,1080,0.5,\"translate(0px, 0px) scale(0.5)\"]"},
            {"&w=99999&h=15", "[1920,1080,0.5,\"translate(0px, 0px) scale(0.5)\"]"},
            {"&w=-5&h=1e3", "[1920,1080,0.5,\"translate(0px, 0px) scale(0.5)\"]"},
            {"&w=480&h=540", "[480,540,1,\"translate(240px, 0px) scale(1)\"]"},
            {"&w=3840&h=1080", "[3840,1080,0.25,\"translate(0px, 135px) scale(0.25)\"]"},
        };
        for (const auto& [query, expected] : canvases) {
            QVERIFY_PAGE(overlay.browser.open(base + query));
            QCOMPARE(overlay.browser.eval("JSON.stringify([W, H, scale, stage.style.transform])").toString(), expected);
        }

        QVERIFY(ProgramRunner::end(program));
    }
};

// Without Chromium nothing here can run: the whole run counts as skipped.
int main(int argc, char* argv[]) {
    if (QStandardPaths::findExecutable("chromium").isEmpty()) return lumetta::testing::skip_run("needs Chromium");
    QTEST_QAPP_SETUP(QCoreApplication)
    TestStagePageBrowser tc;
    QTEST_SET_MAIN_SOURCE_PATH
    const int failed = QTest::qExec(&tc, argc, argv);
    if (failed || lumetta::testing::x_server_answers()) return failed;
    return lumetta::testing::skip_run("no X server at DISPLAY: the display part did not run");
}
#include "test_stage_page_browser.moc"
