// The stage's own resampling: Lanczos scaling and the bicubic turn, on real pixel buffers.
#include <QtTest>
#include <QRandomGenerator>
#include <QTransform>

#include "stage/image_render.h"
#include "stage/resample.h"
#include "stage/stage_logic.h"

using namespace lumetta::stage;

namespace {

// Checks the pixels that scaling and turning produce: flat colours stay flat, colours never exceed
// their alpha, a clipped drawing equals the same part of the whole, and wide and narrow kernels
// agree exactly. The helpers build sources from a fixed seed or one colour, so a failure comes
// back with the same pixels; they draw in plain ARGB32 and convert to FRAME_FORMAT. max_difference
// then compares two results, usually for zero. The choice of kernels outlives a single call, so a
// test that changes it must put it back.
QImage noise(QSize size, quint32 seed) {
    QImage image(size, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, 0xFF000000u | rng.bounded(0x1000000u));
    return image.convertToFormat(FRAME_FORMAT);
}

// Random colours and alpha, premultiplied.
QImage translucent_noise(QSize size, quint32 seed) {
    QImage image(size, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    // Any random word is a valid pixel here, because ARGB32 keeps colour and alpha apart. Written
    // straight into a premultiplied image, many would have colours above their alpha.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, rng.generate());
    return image.convertToFormat(FRAME_FORMAT);
}

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image.convertToFormat(FRAME_FORMAT);
}

// Largest channel difference over the pixels of rect.
int max_difference(const QImage& a, const QImage& b, QRect rect) {
    // Zero means that the two images are the same in all four channels. Both must cover rect,
    // since nothing is checked here.
    int worst = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

}  // namespace

class StageResampleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(image_library_ready()); }

    void flat_colour_stays_flat_data() {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<QColor>("colour");
        // The second colour has alpha 128, so premultiplying changes its stored channels and the
        // see-through rows test alpha as well.
        const QColor solid(30, 140, 220), half(200, 40, 90, 128);
        QTest::newRow("enlarge 100x50 to 960x480") << QSize(100, 50) << QSize(960, 480) << solid;
        QTest::newRow("enlarge x1.1") << QSize(192, 108) << QSize(211, 118) << solid;
        QTest::newRow("odd sizes, see-through") << QSize(3, 2) << QSize(7, 5) << half;
        // Filter taps reach past every edge of a single pixel, so the colour holds only if the
        // weights still add up to one there.
        QTest::newRow("one pixel") << QSize(1, 1) << QSize(9, 9) << half;
        QTest::newRow("reduce below half") << QSize(400, 300) << QSize(96, 72) << solid;
        QTest::newRow("reduce mildly, see-through") << QSize(400, 300) << QSize(301, 226) << half;
        QTest::newRow("reduce, see-through") << QSize(400, 300) << QSize(133, 100) << half;
        QTest::newRow("thin line") << QSize(400, 1) << QSize(960, 2) << solid;
    }
    void flat_colour_stays_flat() {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(QColor, colour);
        const QImage source = filled(from, colour);
        const QImage out = fit_frame(source, to);
        QCOMPARE(out.size(), to);
        QCOMPARE(out.format(), FRAME_FORMAT);
        // Taken from the converted source, not from the colour asked for, since premultiplying may
        // already have rounded it.
        const QRgb expected = source.pixel(0, 0);
        for (int y = 0; y < to.height(); ++y)
            for (int x = 0; x < to.width(); ++x) {
                const QRgb p = out.pixel(x, y);
                // One step of rounding is allowed. A larger error would mean filter weights that
                // do not add up to one.
                QVERIFY2(std::abs(qRed(p) - qRed(expected)) <= 1 && std::abs(qAlpha(p) - qAlpha(expected)) <= 1 &&
                             std::abs(qBlue(p) - qBlue(expected)) <= 1,
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
    }

    void premultiplied_pixels_stay_valid() {
        // A sharp edge between clear and opaque rings; no colour may exceed its alpha.
        QImage edge(64, 64, QImage::Format_ARGB32);
        edge.fill(Qt::transparent);
        for (int y = 0; y < 64; ++y)
            for (int x = 32; x < 64; ++x) edge.setPixel(x, y, 0xFFFFFFFF);
        const QImage source = edge.convertToFormat(FRAME_FORMAT);
        // Enlarging, reducing and turning with half alpha are each tried. Lanczos and bicubic
        // weights go below zero, so results overshoot at a sharp edge, and cutting off each
        // channel by itself could leave a colour above its alpha.
        for (const QImage& out :
             {fit_frame(source, QSize(200, 200)), fit_frame(source, QSize(20, 20)), turn_and_fade(source, 33.0, 0.5)}) {
            for (int y = 0; y < out.height(); ++y) {
                // Four bytes a pixel with alpha in the last, as ARGB words lie in memory on a
                // little-endian machine.
                const uchar* px = out.constScanLine(y);
                for (int x = 0; x < out.width(); ++x, px += 4)
                    QVERIFY(px[0] <= px[3] && px[1] <= px[3] && px[2] <= px[3]);
            }
        }
    }

    void clipped_scaling_matches_the_whole() {
        const QImage source = noise(QSize(120, 80), 7);
        const QSize target(200, 131);
        const QRect clip(13, 20, 150, 90);
        const QImage whole = lanczos_scale(source, target);
        // The clipped result keeps the full 200x131 size and only the clip is drawn. That covers x
        // 13 to 162 and y 20 to 109, so the two corners checked below must stay clear.
        const QImage part = lanczos_scale(source, target, clip);
        QCOMPARE(max_difference(whole, part, clip), 0);
        QCOMPARE(part.pixel(0, 0), 0u);
        QCOMPARE(part.pixel(199, 130), 0u);
    }

    void quarter_turns_are_exact() {
        // At 90° and 180° every sample falls on a pixel centre: bicubic gives the pixel itself.
        const QImage source = noise(QSize(40, 24), 3);
        for (int degrees : {90, 180, 270}) {
            const QImage turned = bicubic_turn(source, degrees);
            // Qt's own turn by a multiple of 90° only moves pixels, which makes it an exact
            // reference.
            const QImage exact = source.transformed(QTransform().rotate(degrees));
            QCOMPARE(turned.size(), exact.size());
            QCOMPARE(max_difference(turned, exact, QRect(QPoint(0, 0), exact.size())), 0);
        }
    }

    void turn_keeps_everything_and_clips_on_request() {
        const QImage source = noise(QSize(90, 50), 11);
        const QImage turned = bicubic_turn(source, 20);
        QCOMPARE(turned.size(), rotated_extent(QSize(90, 50), 20));
        // The centre keeps its pixel; the corners are clear.
        QCOMPARE(qAlpha(turned.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(turned.pixel(turned.width() / 2, turned.height() / 2)), 255);
        const QRect clip(10, 5, 60, 40);
        // Turning with a clip must give the very pixels of the full turn inside it, so a caller
        // may draw only what is seen.
        QCOMPARE(max_difference(turned, bicubic_turn(source, 20, clip), clip), 0);
    }

    // The wide kernels (where the processor has them) compute exactly what the narrow ones do.
    void wide_and_narrow_kernels_agree_data() {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<QRect>("clip");
        // Zero degrees selects scaling to the size in "to"; any other angle selects a turn, which
        // leaves "to" unused. An empty clip asks for the whole picture.
        QTest::addColumn<double>("degrees");
        QTest::newRow("enlarge, odd sizes") << QSize(37, 23) << QSize(101, 67) << QRect() << 0.0;
        QTest::newRow("enlarge, clipped") << QSize(120, 80) << QSize(211, 141) << QRect(7, 9, 150, 101) << 0.0;
        QTest::newRow("reduce to 0.3") << QSize(400, 300) << QSize(121, 91) << QRect() << 0.0;
        QTest::newRow("reduce to 0.7") << QSize(301, 203) << QSize(211, 142) << QRect() << 0.0;
        // The odd start and width leave columns over when pixels are taken in blocks, which is
        // where the two kinds of kernel could part.
        QTest::newRow("reduce, clipped to odd columns")
            << QSize(400, 300) << QSize(250, 190) << QRect(3, 1, 243, 187) << 0.0;
        QTest::newRow("tiny") << QSize(3, 2) << QSize(7, 5) << QRect() << 0.0;
        QTest::newRow("narrower than its taps") << QSize(5, 300) << QSize(2, 90) << QRect() << 0.0;
        QTest::newRow("one column wide") << QSize(1, 40) << QSize(1, 13) << QRect() << 0.0;
        QTest::newRow("turn 33") << QSize(131, 77) << QSize() << QRect() << 33.0;
        QTest::newRow("turn 200, clipped, many tiles")
            << QSize(300, 200) << QSize() << QRect(20, 30, 250, 190) << 200.0;
        QTest::newRow("turn a pixel") << QSize(1, 1) << QSize() << QRect() << 45.0;
    }
    void wide_and_narrow_kernels_agree() {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(QRect, clip);
        QFETCH(double, degrees);
        // The call tells whether the wide kernels can be had. Without them both drawings would run
        // the same code and prove nothing.
        if (!allow_wide_kernels(true)) QSKIP("this processor has no wide kernels");
        const QImage source = translucent_noise(from, quint32(from.width() * 31 + from.height()));
        const auto draw = [&] {
            return degrees == 0.0 ? lanczos_scale(source, to, clip) : bicubic_turn(source, degrees, clip);
        };
        const QImage wide = draw();
        // The wide kernels are switched back on before any check, because a failed check leaves
        // the slot at once and later tests would then run on the narrow ones.
        allow_wide_kernels(false);
        const QImage narrow = draw();
        allow_wide_kernels(true);
        // Two null images would also count as equal, so the drawing must exist first.
        QVERIFY(!wide.isNull());
        QCOMPARE(wide.size(), narrow.size());
        QCOMPARE(max_difference(wide, narrow, wide.rect()), 0);
    }

    // The steps of a turn reuse their copy of the picture, but never once it has changed.
    void turn_sees_a_changed_picture() {
        QImage source = noise(QSize(90, 60), 21);
        // This first turn is what leaves a copy behind for the second to find.
        const QImage before = bicubic_turn(source, 25);
        source.setPixel(45, 30, 0xFFFFFFFF);
        const QImage after = bicubic_turn(source, 25);
        // source.copy() has pixels of its own, so its turn cannot come from what was kept for
        // source.
        QCOMPARE(after, bicubic_turn(source.copy(), 25));
        // Shows that the white pixel reached the result at all. It is near the centre of the
        // picture, so no turn moves it out of view.
        QVERIFY(after != before);
    }

    void drawing_on_the_canvas() {
        const QImage source = noise(QSize(192, 108), 5);
        FitCache cache;
        // Zoomed past the canvas: only what the canvas shows is computed.
        const QImage zoomed = draw_on_canvas(source, 1, QSize(960, 540), 1.5, 0, 1, &cache);
        QCOMPARE(zoomed.size(), QSize(1440, 810));
        // The canvas as seen from the zoomed picture: (1440 - 960) / 2 is 240 and (810 - 540) / 2
        // is 135. The pixel at 10,10 lies outside and stays clear.
        const QRect shown(240, 135, 960, 540);
        QCOMPARE(max_difference(zoomed, lanczos_scale(source, QSize(1440, 810)), shown), 0);
        QCOMPARE(qAlpha(zoomed.pixel(10, 10)), 0);
        // A turn reuses the kept fit and gives the same picture as a fresh drawing.
        const QImage kept = draw_on_canvas(source, 1, QSize(960, 540), 1.0, 40, 0.5, &cache);
        // Drawn without a cache and under another number, so nothing from the calls above can
        // serve it.
        const QImage fresh = draw_on_canvas(source, 2, QSize(960, 540), 1.0, 40, 0.5, nullptr);
        QCOMPARE(kept, fresh);
        QCOMPARE(kept.size(), rotated_extent(QSize(960, 540), 40));
    }
};

QTEST_MAIN(StageResampleTest)
#include "test_stage_resample.moc"
