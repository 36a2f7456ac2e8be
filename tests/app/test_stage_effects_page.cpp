// The overlay page's effects against the stage's own, moment by moment: the program's stage
// (offscreen) steps its effects on its own held clock, the page in a headless browser on the
// browser's virtual time, both from the same firing. At the same moment of each effect the
// stage's pixels and what the page has laid out are measured alike: the flash's coverage and
// colour, the picture's size while it zooms and its angle while it turns, the opacity while
// it fades, the border's frames and colours, the confetti's count and colours. (The page's
// pixels cannot be had while its clock is stopped: the browser draws no frame then.) Needs
// Chromium.
#include "../e2e/devtools_browser.h"
#include "app_fixture.h"
#include "common/qtext.h"
#include "show/effect_timing.h"
#include "x_server.h"

#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QRegularExpression>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cmath>

using namespace lumetta;
using lumetta::test::EngineAccess;

namespace {

constexpr int W = 640, H = 360;
const QRgb GREEN = qRgb(0, 255, 0);
const QRgb RED = qRgb(230, 40, 40), BLUE = qRgb(40, 80, 230);
const QString CUE_COLOUR = QStringLiteral("#FF30FF");  // far from the picture and the green
// What may differ between the two at one moment.
constexpr double SHARE_LIMIT = 0.05;

int free_port() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// A red 16:9 picture, fitted to the whole canvas, with a blue mark right of its centre: the
// mark's direction from the centre is the picture's angle.
QImage marked_picture() {
    QImage image(400, 225, QImage::Format_RGB32);
    image.fill(RED);
    for (int y = 90; y < 135; ++y)
        for (int x = 300; x < 360; ++x) image.setPixel(x, y, BLUE);
    return image;
}

bool near(QRgb p, QRgb q, int limit = 40) {
    return std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) <= limit;
}

double coverage(const QImage& image, QRgb colour) {
    qint64 n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += near(image.pixel(x, y), colour);
    return double(n) / (qint64(image.width()) * image.height());
}

// Where anything but the stage's green shows.
QRect ink_box(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!near(image.pixel(x, y), GREEN, 96)) box |= QRect(x, y, 1, 1);
    return box;
}

// The mark's direction from the canvas centre, in degrees (clockwise on screen), or NaN.
double mark_angle(const QImage& image) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (near(image.pixel(x, y), BLUE, 90)) {
                sx += x;
                sy += y;
                ++n;
            }
    if (n == 0) return std::nan("");
    return std::atan2(sy / n - image.height() / 2.0, sx / n - image.width() / 2.0) * 180.0 / M_PI;
}

// The picture's opacity over the green, read from a red part of it.
double red_opacity(const QImage& image) { return qRed(image.pixel(W / 4, H / 2)) / double(qRed(RED)); }

Cue make_cue(const std::string& id, const std::string& effect, const std::string& image = {}) {
    Cue c = AppFixture::cue(id, id);
    c.color = CUE_COLOUR.toStdString();
    c.image = image;
    c.effect = EffectText::from_word(effect);
    c.duration_ms = 400;
    c.cooldown_ms = 0;
    return c;
}

// What the page draws, from its elements: the share of the canvas under a shown flash and its
// colour, the picture's box and its turn, the opacity of everything, each border frame
// (shown, colour, where its line runs) and each confetti piece's colour.
const QString PAGE_LOOK = QStringLiteral(R"JS((() => {
  const shown = (e) => getComputedStyle(e).visibility === 'visible';
  let flash = 0, flashColour = '';
  for (const e of document.querySelectorAll('.fx.flash')) {
    if (!shown(e)) continue;
    const r = e.getBoundingClientRect();
    flash = Math.max(flash, Math.max(0, Math.min(r.right, W) - Math.max(r.left, 0)) *
                            Math.max(0, Math.min(r.bottom, H) - Math.max(r.top, 0)) / (W * H));
    flashColour = getComputedStyle(e).backgroundColor;
  }
  const box = imageEl ? imageEl.getBoundingClientRect() : null;
  const t = imageEl ? getComputedStyle(imageEl).transform : 'none';
  const m = new DOMMatrix(t === 'none' ? undefined : t);
  return JSON.stringify({
    flash, flash_colour: flashColour,
    image: box ? [box.left, box.top, box.width, box.height] : null,
    angle: Math.atan2(m.b, m.a) * 180 / Math.PI,
    opacity: Number(getComputedStyle(content).opacity),
    borders: Array.from(document.querySelectorAll('.fx.border'), (e) => ({
      shown: shown(e), colour: getComputedStyle(e).borderTopColor,
      line: e.getBoundingClientRect().left + parseFloat(getComputedStyle(e).borderTopWidth) / 2})),
    confetti: Array.from(document.querySelectorAll('.fx.confetti'), (e) => getComputedStyle(e).backgroundColor),
    ring: Array.from(document.querySelectorAll('.fx.pulse'), (e) => [e.getBoundingClientRect().width,
                                                                     parseFloat(getComputedStyle(e).borderTopWidth)])[0] || [],
  });
})())JS");

// A CSS colour "rgb(r, g, b)" or "rgba(r, g, b, a)" as the toolkit's.
QColor css_colour(const QJsonValue& text) {
    static const QRegularExpression numbers(QStringLiteral("[\\d.]+"));
    QList<double> v;
    for (auto it = numbers.globalMatch(text.toString()); it.hasNext();) v << it.next().captured().toDouble();
    if (v.size() < 3) return {};
    return QColor(int(v[0]), int(v[1]), int(v[2]), v.size() > 3 ? int(std::lround(v[3] * 255)) : 255);
}

bool same_colour(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 13 && std::abs(qGreen(a) - qGreen(b)) <= 13 &&
           std::abs(qBlue(a) - qBlue(b)) <= 13;
}

#define QVERIFY_PAGE(answer)                                                                         \
    do {                                                                                             \
        const QJsonObject page_answer_ = (answer);                                                   \
        QVERIFY2(!page_answer_.contains("error"), QJsonDocument(page_answer_).toJson().constData()); \
    } while (false)

}  // namespace

class TestStageEffectsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<AppFixture> f;
    std::unique_ptr<DevToolsBrowser> browser;
    QTemporaryDir media;
    long long stage_ms = 0;  // the stage's held clock
    int firings = 0;         // seen by the page

    StageWindow* stage() const { return f->stage(); }

    // The stage's clock moved to ms, the program's clock with it (confetti ends by it).
    void stage_to(long long ms) {
        for (; stage_ms < ms; ++stage_ms) {
            f->manual_clock.advance(0.001);
            stage()->run_effects_until(stage_ms + 1);
        }
    }

    QImage stage_frame() const { return stage()->window()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Fires the cue in the program and waits until the page has it, its clock still stopped.
    bool fire(const std::string& id) {
        f->app->trigger_target_by_id(id);
        ++firings;
        return !browser->wait(QStringLiteral("firings === %1").arg(firings)).contains("error");
    }

    // Both ms later: the stage's frame, and the page's drawing as it has laid it out.
    std::pair<QImage, QJsonObject> both_at(int ms) {
        stage_to(stage_ms + ms);
        browser->advance_time(ms);
        const QJsonValue look = browser->eval(PAGE_LOOK);
        return {stage_frame(), QJsonDocument::fromJson(look.toString().toUtf8()).object()};
    }

    // After each check, whatever it left running runs out on both.
private Q_SLOTS:
    void cleanup() {
        browser->advance_time(6000);
        stage_to(stage_ms + 6000);
    }

    void initTestCase() {
        QVERIFY(media.isValid());
        QVERIFY(marked_picture().save(media.filePath("marked.png")));
        f = std::make_unique<AppFixture>(true);
        set_clock(&f->manual_clock);
        const std::string picture = media.filePath("marked.png").toStdString();
        EngineAccess::show(*f->app).cues = {
            make_cue("pic", "無", picture), make_cue("flash", "閃光"),    make_cue("zoom_in", "放大"),
            make_cue("zoom_out", "縮小"),   make_cue("rotate", "旋轉"),   make_cue("fade", "淡入淡出"),
            make_cue("border", "彩色邊框"), make_cue("confetti", "彩紙"), make_cue("pulse", "脈衝"),
        };
        const int port = free_port();
        QVERIFY(port > 0);
        QCOMPARE(f->app->apply_remote_settings(true, port, false), std::optional<QString>());
        const QString token = q(f->app->setting(setting::remote_token));

        QVERIFY(stage()->restore_geometry(QStringLiteral("%1x%2+0+0").arg(W).arg(H)));
        stage()->show();
        QTRY_COMPARE(stage()->window()->size(), QSize(W, H));
        stage()->hold_effects();

        browser = std::make_unique<DevToolsBrowser>();
        const QString started = browser->start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY_PAGE(browser->viewport(W, H));
        QVERIFY_PAGE(browser->open(QStringLiteral("http://127.0.0.1:%1/stage?token=%2&w=%3&h=%4")
                                       .arg(QString::number(port), token, QString::number(W), QString::number(H))));
        QVERIFY_PAGE(browser->wait("s.conn === 'live'"));
        // The picture on both, each at rest, before the page's clock stops.
        QVERIFY(fire("pic"));
        QVERIFY_PAGE(browser->wait("imageEl !== null && imageEl.complete"));
        QTRY_VERIFY(!stage()->photo().isNull());
        QVERIFY_PAGE(browser->pause_time());
        const QRect resting = ink_box(stage_frame());
        QCOMPARE(resting, QRect(0, 0, W, H));
        const QJsonObject page = QJsonDocument::fromJson(browser->eval(PAGE_LOOK).toString().toUtf8()).object();
        QCOMPARE(page.value("image").toArray(), (QJsonArray{0, 0, W, H}));
    }

    void cleanupTestCase() {
        browser.reset();
        f.reset();
        set_clock(nullptr);
    }

    void flash_data() {
        QTest::addColumn<int>("ms");
        QTest::addColumn<bool>("lit");
        QTest::newRow("first step, lit") << 30 << true;
        QTest::newRow("second step, dark") << 100 << false;
        QTest::newRow("third step, lit") << 160 << true;
        QTest::newRow("after its end") << 650 << false;
    }
    void flash() {
        QFETCH(int, ms);
        QFETCH(bool, lit);
        QVERIFY(fire("flash"));
        const auto [stage_shows, page] = both_at(ms);
        const QRgb colour = QColor(CUE_COLOUR).rgb();
        const double on_stage = coverage(stage_shows, colour), on_page = page.value("flash").toDouble(-1);
        qInfo("flash at %d ms: covers %.3f of the stage, %.3f of the page", ms, on_stage, on_page);
        QVERIFY(lit ? on_stage > 0.95 : on_stage < 0.05);
        QVERIFY(std::abs(on_stage - on_page) <= SHARE_LIMIT);
        if (lit) QVERIFY(same_colour(css_colour(page.value("flash_colour")).rgb(), colour));
    }

    void zoom_data() {
        QTest::addColumn<QString>("cue");
        QTest::newRow("zoom in") << "zoom_in";
        QTest::newRow("zoom out") << "zoom_out";
    }
    // Halfway: the sixth step of ten (its scale under 1, so the whole picture shows).
    void zoom() {
        QFETCH(QString, cue);
        QVERIFY(fire(cue.toStdString()));
        const auto [stage_shows, page] = both_at(250);
        const QRect on_stage = ink_box(stage_shows);
        const QJsonArray box = page.value("image").toArray();
        QCOMPARE(box.size(), 4);
        const QRectF on_page(box[0].toDouble(), box[1].toDouble(), box[2].toDouble(), box[3].toDouble());
        const double expected = stage::zoom_series(cue == "zoom_in")[5];
        qInfo("%s at 250 ms: %d x %d on the stage, %.1f x %.1f on the page (scale %.2f)", qPrintable(cue),
              on_stage.width(), on_stage.height(), on_page.width(), on_page.height(), expected);
        QVERIFY(std::abs(on_stage.width() / double(W) - expected) <= 0.02);
        QVERIFY(std::abs(on_page.width() / on_stage.width() - 1.0) <= SHARE_LIMIT);
        QVERIFY(std::abs(on_page.height() / on_stage.height() - 1.0) <= SHARE_LIMIT);
        QVERIFY(std::abs(on_page.center().x() - on_stage.center().x()) <= 4);
        QVERIFY(std::abs(on_page.center().y() - on_stage.center().y()) <= 4);
    }

    // The same way round: 2 steps of 20° at 100 ms; halfway, 9; put back at the end.
    void rotate() {
        QVERIFY(fire("rotate"));
        const double before = mark_angle(stage_frame());
        const auto apart = [](double a, double b) { return std::abs(std::remainder(a - b, 360.0)); };
        int now = 0;
        for (const auto& [at, step] : {std::pair{100, 2}, std::pair{340, 9}}) {
            const auto [stage_shows, page] = both_at(at - now);
            now = at;
            const double on_stage = mark_angle(stage_shows) - before, on_page = page.value("angle").toDouble();
            qInfo("rotate at %d ms: turned %.1f° on the stage, %.1f° on the page", at, on_stage, on_page);
            QVERIFY(apart(on_stage, stage::rotate_angle(step)) <= 5.0);
            QVERIFY(apart(on_page, on_stage) <= 0.05 * 180.0);
        }
        const auto [stage_after, page_after] = both_at(400);
        QVERIFY(apart(mark_angle(stage_after), before) <= 1.0);
        QCOMPARE(page_after.value("angle").toDouble(), 0.0);
    }

    // Halfway: the seventh of twelve steps.
    void fade() {
        QVERIFY(fire("fade"));
        const auto [stage_shows, page] = both_at(340);
        const double on_stage = red_opacity(stage_shows), on_page = page.value("opacity").toDouble(-1);
        qInfo("fade at 340 ms: opacity %.3f on the stage, %.3f on the page", on_stage, on_page);
        QVERIFY(std::abs(on_stage - stage::fade_series()[6]) <= 0.03);
        QVERIFY(std::abs(on_page - on_stage) <= SHARE_LIMIT);
        const auto [stage_after, page_after] = both_at(400);
        QVERIFY(std::abs(red_opacity(stage_after) - 1.0) <= 0.03);
        QCOMPARE(page_after.value("opacity").toDouble(), 1.0);
    }

    void border_data() {
        QTest::addColumn<int>("ms");
        QTest::newRow("first step") << 30;
        QTest::newRow("second step") << 100;
    }
    // Each frame: shown or not alike, its line in the same place and colour.
    void border() {
        QFETCH(int, ms);
        QVERIFY(fire("border"));
        const auto [stage_shows, page] = both_at(ms);
        const QJsonArray frames = page.value("borders").toArray();
        QCOMPARE(frames.size(), stage::BORDER_FRAMES);
        const QStringList colours = stage::border_colours(CUE_COLOUR);
        for (int k = 0; k < stage::BORDER_FRAMES; ++k) {
            const int inset = stage::border_inset(k);
            const QRgb on_stage = stage_shows.pixel(inset, H / 2), line = QColor(colours[k]).rgb();
            const QJsonObject frame = frames[k].toObject();
            const bool stage_shown = same_colour(on_stage, line);
            QCOMPARE(stage_shown, stage::border_frame_visible(ms / stage::BORDER_STEP_MS, k));
            QCOMPARE(frame.value("shown").toBool(), stage_shown);
            QVERIFY(same_colour(css_colour(frame.value("colour")).rgb(), line));
            QVERIFY(std::abs(frame.value("line").toDouble() - inset) <= 1.0);
        }
    }

    // The ring at its tenth step: the same radius on both, as the table gives it.
    void pulse() {
        QVERIFY(fire("pulse"));
        const auto [stage_shows, page] = both_at(240);
        const auto rings = stage()->items_with_tag(QStringLiteral("effect"));
        QCOMPARE(int(rings.size()), 1);
        const double on_stage = static_cast<QGraphicsEllipseItem*>(rings.front())->rect().width() / 2;
        const QJsonArray ring = page.value("ring").toArray();
        QCOMPARE(ring.size(), 2);
        const double on_page = (ring[0].toDouble() - ring[1].toDouble()) / 2;
        qInfo("pulse at 240 ms: radius %.1f on the stage, %.1f on the page", on_stage, on_page);
        QCOMPARE(on_stage, double(stage::pulse_radius(stage::pulse_max_radius(W, H), 9)));
        QVERIFY(std::abs(on_page - on_stage) <= 1.0);
    }

    // The pieces: as many, from the same colours; gone on both once the cue's time is up.
    void confetti() {
        QVERIFY(fire("confetti"));
        const auto [stage_shows, page] = both_at(100);
        QSet<QRgb> allowed;
        for (const QString& c : stage::confetti_palette(CUE_COLOUR)) allowed << QColor(c).rgb();
        QList<QRgb> on_stage, on_page;
        for (QGraphicsItem* item : stage()->items_with_tag(QStringLiteral("effect")))
            on_stage << static_cast<QGraphicsRectItem*>(item)->brush().color().rgb();
        for (const QJsonValue& c : page.value("confetti").toArray()) on_page << css_colour(c).rgb();
        QCOMPARE(on_stage.size(), stage::CONFETTI_COUNT);
        QCOMPARE(on_page.size(), stage::CONFETTI_COUNT);
        for (const QList<QRgb>& side : {on_stage, on_page})
            for (const QRgb c : side) QVERIFY2(allowed.contains(c), qPrintable(QColor(c).name()));
        const auto [stage_after, page_after] = both_at(400);
        QCOMPARE(stage()->items_with_tag(QStringLiteral("effect")).size(), size_t(0));
        QCOMPARE(page_after.value("confetti").toArray().size(), 0);
    }
};

// Without Chromium nothing here can run: the whole run counts as skipped.
int main(int argc, char* argv[]) {
    if (QStandardPaths::findExecutable("chromium").isEmpty()) return lumetta::testing::skip_run("needs Chromium");
    QApplication app(argc, argv);
    TestStageEffectsPage tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_stage_effects_page.moc"
