// Geometry and timelines of the stage, checked by tables.
#include <QtTest>

#include "stage/stage_logic.h"

using namespace lumetta;
using namespace lumetta::stage;

// Checks the stage's plain calculations (fitting, JPEG reduction, window placement, effect
// timelines) without opening a window. Most checks come in pairs: a slot ending in _data fills a
// table, and QtTest runs the slot of the same name once for each row, which fetches its columns by
// name. The other slots check fixed numbers or walk a whole series. No state is kept between
// slots, so they do not depend on order. The main function at the end creates no application
// object, so nothing called here may need one.
class StageLogicTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void modes_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("background");
        QTest::addColumn<bool>("keyed");
        // The colour expected when mode_background is told that there is no colour key. Only the
        // transparent row differs from its background column: #010101 gives way to the green
        // screen.
        QTest::addColumn<QString>("without_key");
        QTest::newRow("green") << "green"
                               << "#00FF00" << false << "#00FF00";
        QTest::newRow("black") << "black"
                               << "#000000" << false << "#000000";
        QTest::newRow("transparent") << "transparent"
                                     << "#010101" << true << "#00FF00";
        // Words are matched by case, so "Black" with a capital is unknown. It ends up green, just
        // like the empty word in the next row.
        QTest::newRow("other") << "Black"
                               << "#00FF00" << false << "#00FF00";
        QTest::newRow("empty") << ""
                               << "#00FF00" << false << "#00FF00";
    }
    // The fallback to green is made here by value_or, not by the parser. The "other" and "empty"
    // rows therefore pass only while stage_mode_from_word gives no value, or green, for a word it
    // does not know.
    void modes() {
        QFETCH(QString, mode);
        QFETCH(QString, background);
        QFETCH(bool, keyed);
        QFETCH(QString, without_key);
        // A word the program does not know is shown as the green screen.
        const StageMode shown = stage_mode_from_word(mode.toStdString()).value_or(StageMode::green);
        QCOMPARE(mode_background(shown, true), background);
        QCOMPARE(mode_background(shown, false), without_key);
        QCOMPARE(mode_uses_color_key(shown), keyed);
    }

    void fit_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("fitted");
        // The smaller of the two side ratios decides, times the zoom. Here 960/100 is 9.6 and
        // 540/50 is 10.8, so 9.6 is used and the image becomes 960x480.
        QTest::newRow("small wide image enlarged") << QSize(100, 50) << QSize(960, 540) << 1.0 << QSize(960, 480);
        QTest::newRow("full hd on half") << QSize(1920, 1080) << QSize(960, 540) << 1.0 << QSize(960, 540);
        QTest::newRow("photo 4:3") << QSize(4000, 3000) << QSize(1920, 1080) << 1.0 << QSize(1440, 1080);
        // For a tall image the height decides: 540/1000 is 0.54, and 300 times 0.54 gives a width
        // of 162.
        QTest::newRow("tall") << QSize(300, 1000) << QSize(960, 540) << 1.0 << QSize(162, 540);
        QTest::newRow("zoom 0.3 cut") << QSize(1920, 1080) << QSize(960, 540) << 0.3 << QSize(288, 162);
        // A zoom above 1 is not held to the canvas: 960x540 times 1.65 is 1584x891, and the sides
        // hang over.
        QTest::newRow("zoom 1.65") << QSize(1920, 1080) << QSize(960, 540) << 1.65 << QSize(1584, 891);
        // An empty canvas must not lead to an empty image. It is taken as 2x2, so 100x100 shrinks
        // by 0.02 to 2x2.
        QTest::newRow("tiny canvas counts as 2x2") << QSize(100, 100) << QSize(0, 0) << 1.0 << QSize(2, 2);
        // 4000x10 fits 480x270 by 0.12, and the zoom makes that 0.036. The height would be 0.36 of
        // a pixel, so it is raised to 1.
        QTest::newRow("never below one") << QSize(4000, 10) << QSize(480, 270) << 0.3 << QSize(144, 1);
    }
    void fit() {
        QFETCH(QSize, image);
        QFETCH(QSize, canvas);
        QFETCH(double, scale);
        QFETCH(QSize, fitted);
        QCOMPARE(fit_size(image, canvas, scale), fitted);
    }

    void jpeg_reading_data() {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("need");
        QTest::addColumn<int>("divisor");
        QTest::addColumn<QSize>("read");
        // The largest divisor is wanted whose reduced photo still covers the fitted size. Fitted
        // to 1920x1080 the photo is 1440x1080: a half (2000x1500) covers that, a quarter
        // (1000x750) does not.
        QTest::newRow("photo on a full-HD stage: half")
            << QSize(4000, 3000) << QSize(1920, 1080) << 2 << QSize(2000, 1500);
        QTest::newRow("photo on a small stage: an eighth")
            << QSize(4000, 3000) << QSize(480, 270) << 8 << QSize(500, 375);
        QTest::newRow("a quarter just covers") << QSize(4000, 3000) << QSize(1000, 750) << 4 << QSize(1000, 750);
        // The fitted size is now 1005x753, just over the quarter's 1000x750. Taking the quarter
        // would mean enlarging it again, so the next larger copy is read.
        QTest::newRow("a few pixels short: a half") << QSize(4000, 3000) << QSize(1005, 755) << 2 << QSize(2000, 1500);
        // 4001/4 is 1000.25 and 3001/4 is 750.25. Both sides are rounded up, never down, to
        // 1001x751.
        QTest::newRow("odd sides round up") << QSize(4001, 3001) << QSize(960, 540) << 4 << QSize(1001, 751);
        QTest::newRow("as large as the stage: whole")
            << QSize(1920, 1080) << QSize(1920, 1080) << 1 << QSize(1920, 1080);
        QTest::newRow("on a 4K screen: whole") << QSize(4000, 3000) << QSize(3840, 2160) << 1 << QSize(4000, 3000);
        // A default QSize is invalid, not 0x0. Without a known size on either side nothing can be
        // weighed up, so the photo is read whole.
        QTest::newRow("no size known") << QSize() << QSize(1920, 1080) << 1 << QSize();
        QTest::newRow("no stage size") << QSize(4000, 3000) << QSize() << 1 << QSize(4000, 3000);
    }
    void jpeg_reading() {
        QFETCH(QSize, stored);
        QFETCH(QSize, need);
        QFETCH(int, divisor);
        QFETCH(QSize, read);
        QCOMPARE(jpeg_read_divisor(stored, need), divisor);
        // The row without a stored size checks the divisor alone, as there is no size to reduce.
        if (stored.isValid()) QCOMPARE(jpeg_read_size(stored, divisor), read);
    }

    void centre_and_extent() {
        QCOMPARE(canvas_centre(QSize(960, 540)), QPoint(480, 270));
        // Odd sides are halved and cut: 961/2 is 480.5 and gives 480, 541/2 is 270.5 and gives
        // 270.
        QCOMPARE(canvas_centre(QSize(961, 541)), QPoint(480, 270));
        QCOMPARE(rotated_extent(QSize(960, 480), 0), QSize(960, 480));
        // The cosine of 90° is not quite zero in floating point, so rounding straight up could
        // turn 480 into 481. Quarter turns must give the exact swapped sides.
        QCOMPARE(rotated_extent(QSize(960, 480), 90), QSize(480, 960));
        QCOMPARE(rotated_extent(QSize(960, 480), 180), QSize(960, 480));
        // The diagonal of the square is 141.42. It is rounded up to 142 so that no corner is cut
        // off.
        QCOMPARE(rotated_extent(QSize(100, 100), 45), QSize(142, 142));
    }

    void frame_delays_data() {
        QTest::addColumn<bool>("stated");
        QTest::addColumn<double>("ms");
        QTest::addColumn<int>("delay");
        // With stated false the test passes an empty optional, so the 0.0 beside it is not used.
        // No delay at all means 80 ms, while a stated zero means 20.
        QTest::newRow("none stated") << false << 0.0 << 80;
        QTest::newRow("zero") << true << 0.0 << 20;
        QTest::newRow("ten") << true << 10.0 << 20;
        QTest::newRow("twenty") << true << 20.0 << 20;
        QTest::newRow("fraction cut") << true << 33.9 << 33;
        QTest::newRow("long") << true << 1500.0 << 1500;
        // Stated delays are cut to whole milliseconds and then raised to at least 20, which also
        // catches negative ones.
        QTest::newRow("negative") << true << -5.0 << 20;
    }
    void frame_delays() {
        QFETCH(bool, stated);
        QFETCH(double, ms);
        QFETCH(int, delay);
        QCOMPARE(frame_delay_ms(stated ? std::optional<double>(ms) : std::nullopt), delay);
    }

    // The toolkit reports a plain int and cannot tell "none" from zero. Here 0 and negative
    // numbers mean 80 ms, unlike a stated 0 in the table above; positive ones are still raised to
    // at least 20.
    void toolkit_frame_delays_data() {
        QTest::addColumn<int>("reported");
        QTest::addColumn<int>("delay");
        QTest::newRow("none given") << 0 << 80;
        QTest::newRow("negative") << -1 << 80;
        QTest::newRow("ten") << 10 << 20;
        QTest::newRow("thirty") << 30 << 30;
        QTest::newRow("long") << 1500 << 1500;
    }
    void toolkit_frame_delays() {
        QFETCH(int, reported);
        QFETCH(int, delay);
        QCOMPARE(toolkit_frame_delay_ms(reported), delay);
    }

    void captions_data() {
        QTest::addColumn<long long>("size");
        QTest::addColumn<int>("points");
        // Sizes are held between 16 and 160 points: 8 and -3 become 16, 500 becomes 160, and what
        // lies between is kept.
        QTest::newRow("8") << 8LL << 16;
        QTest::newRow("16") << 16LL << 16;
        QTest::newRow("52") << 52LL << 52;
        QTest::newRow("160") << 160LL << 160;
        QTest::newRow("500") << 500LL << 160;
        QTest::newRow("negative") << -3LL << 16;
    }
    void captions() {
        QFETCH(long long, size);
        QFETCH(int, points);
        QCOMPARE(caption_point_size(size), points);
    }

    void caption_layout() {
        QCOMPARE(caption_wrap_width(960), 860);
        // The wrap width is the canvas width less 100, but at least 200. For 960 that is 860; for
        // 250 it would be 150, so 200 is used.
        QCOMPARE(caption_wrap_width(250), 200);
        QCOMPARE(caption_wrap_width(0), 200);
        // Goes from the word in a cue to the height of the caption's centre on a 540 pixel canvas,
        // so the parsing of the word is checked along with the sum.
        const auto y = [](const char* word) { return caption_centre_y(PositionText::from_word(word).position(), 540); };
        QCOMPARE(y("上方"), 0.18 * 540);
        QCOMPARE(y("中央"), 270.0);
        QCOMPARE(y("下方"), 0.82 * 540);
        // A place word that is not known puts the caption where the low one goes, at 442.8.
        QCOMPARE(y("左邊"), 0.82 * 540);
    }

    void geometry_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("plain") << "960x540+850+160" << true << QRect(850, 160, 960, 540);
        // The plus sign is a separator and the minus belongs to the number, so a place left of or
        // above the origin reads "+-12+-3".
        QTest::newRow("negative place") << "960x540+-12+-3" << true << QRect(-12, -3, 960, 540);
        QTest::newRow("missing y") << "960x540+850" << false << QRect();
        QTest::newRow("words") << "normal" << false << QRect();
    }
    void geometry_text() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QRect, rect);
        const auto parsed = parse_geometry(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid) {
            QCOMPARE(*parsed, rect);
            // Writing the parsed rectangle must give back the same text, so that a stored place
            // does not change by being read and written.
            QCOMPARE(format_geometry(rect), text);
        }
    }

    // The first place of the stage: beside the main window when the whole stage fits on its
    // screen, else on another screen, else where it always went.
    void first_stage_place_data() {
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("expected");
        using S = QList<QRect>;
        const QRect wide(0, 0, 3000, 1200), full_hd(0, 0, 1920, 1080), right_hd(1920, 0, 1920, 1080);
        const QRect centred(370, 160, 1180, 760);  // the main window's first place on full HD
        const QMargins none;
        // The stage stands 16 pixels beside the main window with the tops level: 100 + 1180 + 16
        // is 1296.
        QTest::newRow("room on the right")
            << S{wide} << QRect(100, 100, 1180, 760) << none << QRect(1296, 100, 960, 540);
        // On the right it would end at 1800 + 1180 + 16 + 960, past 3000. On the left it starts at
        // 1800 - 16 - 960, which is 824.
        QTest::newRow("room on the left only")
            << S{wide} << QRect(1800, 100, 1180, 760) << none << QRect(824, 100, 960, 540);
        // The main rectangle already includes its frame, while the result is the stage without
        // one. The left margin of 8 and the top margin of 32 are therefore added: 1304 and 132.
        QTest::newRow("frames kept apart")
            << S{wide} << QRect(100, 100, 1180, 760) << QMargins(8, 32, 8, 8) << QRect(1304, 132, 960, 540);
        // Level with the main window the stage would end at 1240 on a screen 1200 high, so it
        // moves up to 660.
        QTest::newRow("main low: moved up")
            << S{wide} << QRect(100, 700, 1180, 500) << none << QRect(1296, 660, 960, 540);
        QTest::newRow("panel off the usable area")
            << S{QRect(0, 30, 3000, 1170)} << QRect(100, 0, 1180, 760) << none << QRect(1296, 30, 960, 540);
        // Beside the main window there are only 370 pixels on either side. The stage is centred on
        // the other screen instead: 1920 + (1920 - 960) / 2 is 2400.
        QTest::newRow("no room: second screen")
            << S{full_hd, right_hd} << centred << none << QRect(2400, 270, 960, 540);
        QTest::newRow("main on the second screen")
            << S{full_hd, right_hd} << QRect(2290, 160, 1180, 760) << none << QRect(480, 270, 960, 540);
        // The main window has 420 of its columns on the first screen and 760 on the second, so the
        // second counts as its screen.
        QTest::newRow("across two screens: the one with more")
            << S{full_hd, right_hd} << QRect(1500, 100, 1180, 760) << none << QRect(2696, 100, 960, 540);
        QTest::newRow("screen too low beside") << S{QRect(0, 0, 3000, 500), right_hd.translated(1080, 0)}
                                               << QRect(0, 0, 1000, 400) << none << QRect(3480, 270, 960, 540);
        // Centred on a screen 800 wide, the stage would start 80 pixels before its left edge. It
        // starts at the edge instead and hangs over on the right.
        QTest::newRow("narrow second screen: from its left edge")
            << S{full_hd, QRect(1920, 0, 800, 600)} << centred << none << QRect(1920, 30, 960, 540);
        QTest::newRow("one screen, no room") << S{full_hd} << centred << none << QRect(850, 160, 960, 540);
        QTest::newRow("main window unknown") << S{wide, right_hd} << QRect() << none << QRect(850, 160, 960, 540);
        QTest::newRow("no screens") << S{} << centred << none << QRect(850, 160, 960, 540);
    }
    void first_stage_place() {
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, main);
        QFETCH(QMargins, frame);
        QFETCH(QRect, expected);
        // The namespace must be written out, because inside this class the bare name means the
        // test slot itself.
        const QRect place =
            stage::first_stage_place(std::vector<QRect>(screens.begin(), screens.end()), main, QSize(960, 540), frame);
        QCOMPARE(place, expected);
        // A place found by the search must keep clear of the main window with the stage's frame
        // included. The default place is exempt: with one full HD screen it lies over the main
        // window.
        if (place != DEFAULT_STAGE_RECT) QVERIFY(!place.marginsAdded(frame).intersects(main));
    }

    void flash_windows_data() {
        QTest::addColumn<int>("ms");
        QTest::addColumn<bool>("visible");
        for (int ms : {0, 69, 140, 209, 280, 349, 420, 489}) QTest::addRow("on %d", ms) << ms << true;
        // The flash changes every 70 ms, lit in the even stretches. It ends at 490: 599 would fall
        // in the even stretch from 560 to 629 and must still be dark.
        for (int ms : {70, 139, 210, 279, 350, 419, 490, 599, 600, 700}) QTest::addRow("off %d", ms) << ms << false;
    }
    void flash_windows() {
        QFETCH(int, ms);
        QFETCH(bool, visible);
        QCOMPARE(flash_visible_at(ms), visible);
    }

    void pulse_radii() {
        // 960x540: half the diagonal is 550.72..., cut to 550.
        QCOMPARE(pulse_max_radius(960, 540), 550);
        QCOMPARE(pulse_radius(550, 0), 0);
        // Step n has the radius 550 * n / 17, cut: 32.35 gives 32 at step 1, 517.6 gives 517 at
        // step 16, and step 17 reaches the full 550.
        QCOMPARE(pulse_radius(550, 1), 32);
        QCOMPARE(pulse_radius(550, 16), 517);
        QCOMPARE(pulse_radius(550, 17), 550);
        QCOMPARE(PULSE_STEPS * PULSE_STEP_MS - PULSE_STEP_MS, 425);
    }

    void border_parity() {
        // Each frame lies 8 pixels further in than the one before, starting at 7.
        const QList<int> insets = {7, 15, 23, 31, 39};
        for (int k = 0; k < BORDER_FRAMES; ++k) QCOMPARE(border_inset(k), insets[k]);
        for (int s = 0; s < BORDER_STEPS; ++s) {
            // Frames 0, 2 and 4 show on even steps and 1 and 3 on odd ones, so the two groups take
            // turns and never show together.
            for (int k : {0, 2, 4}) QCOMPARE(border_frame_visible(s, k), s % 2 == 0);
            for (int k : {1, 3}) QCOMPARE(border_frame_visible(s, k), s % 2 == 1);
        }
        QCOMPARE((BORDER_STEPS - 1) * BORDER_STEP_MS, 715);
        // The cue's own colour comes first and the other four are fixed.
        QCOMPARE(border_colours(QStringLiteral("#123456")),
                 (QStringList{"#123456", "#FFD166", "#33D69F", "#5CC8FF", "#FF6577"}));
    }

    void zoom_and_rotate_series() {
        const auto& in = zoom_series(true);
        const auto& out = zoom_series(false);
        QCOMPARE(in.front(), 0.3);
        // Both series go past the goal before they settle: zooming in reaches 1.1 and zooming out
        // dips to 0.74. Both must end at exactly 1.0, or the image would rest at a wrong size.
        QCOMPARE(in[7], 1.1);
        QCOMPARE(out.front(), 1.65);
        QCOMPARE(out[6], 0.74);
        QCOMPARE(in.back(), 1.0);
        QCOMPARE(out.back(), 1.0);
        QCOMPARE((int(in.size()) - 1) * ZOOM_STEP_MS, 432);
        QCOMPARE(rotate_angle(0), 0.0);
        // Step 18 is a full turn, so the picture ends upright.
        QCOMPARE(rotate_angle(18), 360.0);
        QCOMPARE((ROTATE_STEPS - 1) * ROTATE_STEP_MS, 630);
        QCOMPARE(fade_series().back(), 1.0);
        QCOMPARE((int(fade_series().size()) - 1) * FADE_STEP_MS, 605);
    }

    void star() {
        QCOMPARE(star_radius(960, 540), 67);
        // The radius does not shrink in step with the canvas: 200x200 still gives 35.
        QCOMPARE(star_radius(200, 200), 35);
        const auto points = star_points(960, 540);
        // Five tips and five inner points take turns, so even indexes are tips.
        QCOMPARE(points.size(), size_t(10));
        // First tip straight above the centre, inner points at 0.45 R.
        QVERIFY(std::abs(points[0].x() - 480) < 1e-9);
        QVERIFY(std::abs(points[0].y() - (270 - 67)) < 1e-9);
        QVERIFY(std::abs(QLineF(QPointF(480, 270), points[1]).length() - 0.45 * 67) < 1e-9);
        // Turning by 20° is clockwise on screen: the top tip moves right; 18 turns come back.
        auto turned = turn_points(points, QPointF(480, 270), 20.0);
        QVERIFY(turned[0].x() > 480);
        // Starts at 1 because one turn has been made above. Eighteen turns of 20° make 360°, and
        // the wider tolerance below leaves room for the rounding of all of them.
        for (int i = 1; i < 18; ++i) turned = turn_points(turned, QPointF(480, 270), 20.0);
        for (size_t i = 0; i < points.size(); ++i) QVERIFY(QLineF(turned[i], points[i]).length() < 1e-6);
    }

    void confetti_timeline() {
        // The run is the cue's time, capped at 5000 ms. Zero stays zero.
        QCOMPARE(confetti_run_ms(10000), 5000LL);
        QCOMPARE(confetti_run_ms(3000), 3000LL);
        QCOMPARE(confetti_run_ms(0), 0LL);
        // The spread follows the canvas width but does not go below 480.
        QCOMPARE(confetti_spread(300), 480);
        QCOMPARE(confetti_spread(1920), 1920);
        QCOMPARE(confetti_palette(QStringLiteral("#ABCDEF")).size(), 6);
    }
};

QTEST_APPLESS_MAIN(StageLogicTest)
#include "test_stage_logic.moc"
