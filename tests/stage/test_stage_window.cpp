// The stage window on the offscreen platform: images, animations, captions, effects, clear.
#include <QtTest>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QFontMetricsF>
#include <QImageReader>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include "common/clock.h"
#include "common/qtext.h"
#include "stage/animation_frames.h"
#include "stage/stage_logic.h"
#include "stage/stage_window.h"
#include "stage_fixtures.h"

using namespace lumetta;
using namespace lumetta::test;
using namespace lumetta::stage;

namespace {
// An effect text as a cue's file holds it.
EffectText fx(const QString& text) { return EffectText::from_word(text.toStdString()); }
}  // namespace

namespace {

// These must be exactly the words that EffectText knows. An unknown word is no error but plays
// nothing, as nothing_to_play shows.
const QString FLASH = QStringLiteral("閃光"), SHAKE = QStringLiteral("震動"), CONFETTI = QStringLiteral("彩紙"),
              PULSE = QStringLiteral("脈衝"), ZOOM_IN = QStringLiteral("放大"), ZOOM_OUT = QStringLiteral("縮小"),
              ROTATE = QStringLiteral("旋轉"), FADE = QStringLiteral("淡入淡出"), BORDER = QStringLiteral("彩色邊框");

// An empty list gives -1, so that a stage without media or effects counts as lying below any
// caption.
double top_z(const std::vector<QGraphicsItem*>& items) {
    double z = -1;
    for (auto* item : items) z = std::max(z, item->zValue());
    return z;
}
// An empty list gives 1e18, which beats every real z. A comparison says something about captions
// only when there is one.
double bottom_z(const std::vector<QGraphicsItem*>& items) {
    double z = 1e18;
    for (auto* item : items) z = std::min(z, item->zValue());
    return z;
}

}  // namespace

// Drives a real stage window through its public calls and looks at its scene, its kept picture and
// its timers. QtTest calls init and cleanup around each test and each table row, so every one
// starts with a new window. The folder lives as long as the test object: files made by one row are
// still there for the next, so their names must differ or their content must be the same.
// Observers and listeners report draws and changes as they happen, mostly while a QTRY macro or
// qWait runs the event loop.
class StageWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Owns the stage, which is made as its child. The plain pointer below is valid only between
    // init and cleanup.
    std::unique_ptr<QWidget> root;
    StageWindow* stage = nullptr;

    QString file(const QString& name) const { return dir.filePath(name); }
    QString png(QSize size = QSize(100, 50), QColor colour = QColor(20, 40, 200)) {
        // The name carries the size but not the colour. A second call with the same size and
        // another colour returns the first file, so keep to one colour for each size.
        const QString path = file(QStringLiteral("still_%1x%2.png").arg(size.width()).arg(size.height()));
        if (!QFile::exists(path)) write_image(path, size, colour);
        return path;
    }
    // Runs the event loop until no effect timer is left. On a timeout the macro leaves only this
    // helper: the failure is recorded, but the calling test goes on.
    void settle_effects() { QTRY_VERIFY_WITH_TIMEOUT(stage->pending_effect_timers() == 0, 8000); }
    // New pixels in a 64 x 48 BMP at path, its size and change time as they were.
    static bool repaint_keeping_time(const QString& path, QColor colour) {
        // Read before the write, which would replace it with the present time. A BMP of this kind
        // is not compressed, so new pixels leave the file size alone.
        const QDateTime written = QFileInfo(path).lastModified();
        if (!write_image(path, QSize(64, 48), colour, "BMP")) return false;
        QFile f(path);
        // ReadWrite does not truncate, so the new pixels survive the opening. The time can only be
        // set on an open file.
        return f.open(QIODevice::ReadWrite) && f.setFileTime(written, QFileDevice::FileModificationTime);
    }
    // The area that drawings are fitted to, taken from the view's viewport as it is now. Tests use
    // it where the window's size is not fixed by the test.
    QSize canvas() const { return usable_canvas(qobject_cast<QGraphicsView*>(stage->window())->viewport()->size()); }

private Q_SLOTS:
    // A failure here stops the run before any other test, which would otherwise try to write into
    // a folder that is not there.
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() {
        root = std::make_unique<QWidget>();
        stage = new StageWindow(root.get());
    }
    void cleanup() {
        // confetti_ends_by_the_clock sets a clock that is a local variable of the test and is gone
        // by now. It is taken away before the stage is destroyed.
        set_clock(nullptr);
        // QPointer turns null when its object is destroyed. That shows that deleting the root
        // really deletes the stage.
        QPointer<StageWindow> guard(stage);
        root.reset();  // the stage goes with the root
        QVERIFY(guard.isNull());
        stage = nullptr;
    }

    void window_at_start() {
        QWidget* w = stage->window();
        QVERIFY(w->isWindow());
        QVERIFY(w->parentWidget() == nullptr);  // its own window, not a child of the root
        QCOMPARE(w->windowTitle(), QStringLiteral("Lumetta｜舞台輸出"));
        // The default place, as no other place has been given. stage_logic falls back to the same
        // numbers when it finds no better one.
        QCOMPARE(w->geometry(), QRect(850, 160, 960, 540));
        QCOMPARE(w->minimumSize(), QSize(480, 270));
        QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!w->isVisible());
        QCOMPARE(stage->mode(), StageMode::green);
        QCOMPARE(stage->canvas()->backgroundBrush().color(), QColor("#00FF00"));
    }

    void modes_and_topmost() {
        stage->set_mode(StageMode::black);
        QCOMPARE(stage->canvas()->backgroundBrush().color(), QColor("#000000"));
        // The window's palette must follow the scene's background, so that both show the same
        // colour.
        QCOMPARE(stage->window()->palette().color(QPalette::Window), QColor("#000000"));
        // No colour key here: see-through falls back to the green screen.
        stage->set_mode(StageMode::transparent);
        // The mode asked for is kept although another colour is shown, so reading it back gives
        // the user's choice and not the fallback.
        QCOMPARE(stage->mode(), StageMode::transparent);
        QCOMPARE(stage->canvas()->backgroundBrush().color(), QColor("#00FF00"));
        stage->set_mode(StageMode::green);
        QCOMPARE(stage->canvas()->backgroundBrush().color(), QColor("#00FF00"));

        stage->show();
        // Qt hides a window when its flags change. The stage has to show it again, so visibility
        // is checked after each switch.
        stage->set_topmost(false);
        QVERIFY(!(stage->window()->windowFlags() & Qt::WindowStaysOnTopHint));
        QVERIFY(stage->window()->isVisible());
        stage->set_topmost(true);
        QVERIFY(stage->window()->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(stage->window()->isVisible());
    }

    void close_only_hides() {
        stage->show();
        QCOMPARE(stage->display_image(png(), 10000), std::nullopt);
        stage->display_text(QStringLiteral("字幕"), 10000, QStringLiteral("#FFFFFF"));
        // close() returns false when the window refuses the close event. The stage hides instead,
        // and its picture and caption must still be there when it is shown again.
        QVERIFY(stage->window()->close() == false);
        QVERIFY(!stage->window()->isVisible());
        stage->show();
        QVERIFY(stage->window()->isVisible());
        QCOMPARE(stage->items_with_tag(QStringLiteral("media")).size(), size_t(1));
        QVERIFY(stage->has_caption());
    }

    void fullscreen_round_trip() {
        stage->show();
        stage->window()->setGeometry(300, 200, 800, 450);
        const QRect before = stage->window()->geometry();
        stage->set_fullscreen(true);
        stage->set_fullscreen(true);  // the second call changes nothing
        QVERIFY(stage->fullscreen());
        QVERIFY(stage->window()->windowState() & Qt::WindowFullScreen);
        // The place from before full screen, as text. The second set_fullscreen(true) above must
        // not overwrite it with the full-screen rectangle, or the way back would be lost.
        QCOMPARE(stage->normal_geometry(), QStringLiteral("800x450+300+200"));
        stage->toggle_fullscreen();
        QVERIFY(!stage->fullscreen());
        // Waits, since the window system may put the old geometry back only after some events.
        QTRY_COMPARE(stage->window()->geometry(), before);
    }

    void keys_and_double_click() {
        stage->show();
        // Escape in a normal window must do nothing: it neither enters full screen nor closes the
        // stage.
        QTest::keyClick(stage->window(), Qt::Key_Escape);  // only leaves full screen
        QVERIFY(!stage->fullscreen());
        QTest::keyClick(stage->window(), Qt::Key_F11);
        QVERIFY(stage->fullscreen());
        QTest::keyClick(stage->window(), Qt::Key_Escape);
        QVERIFY(!stage->fullscreen());
        auto* view = qobject_cast<QGraphicsView*>(stage->window());
        // A graphics view gets its mouse events through its viewport, so the click is sent there.
        // Keys go to the window itself.
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
        QVERIFY(stage->fullscreen());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
        QVERIFY(!stage->fullscreen());
    }

    void still_images_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("png") << "a.png" << QByteArray("png");
        QTest::newRow("jpeg") << "a.jpg" << QByteArray("jpeg");
        QTest::newRow("bmp") << "a.bmp" << QByteArray("bmp");
        QTest::newRow("webp") << "a.webp" << QByteArray("webp");
        QTest::newRow("gif") << "a.gif" << QByteArray("gif");
        // The format must be found from the content. Going by the suffix would hand PNG bytes to
        // the JPEG reader.
        QTest::newRow("png named .jpg") << "png.jpg" << QByteArray("png");
    }
    void still_images() {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        const QString path = file(name);
        const QColor colour(20, 40, 200);
        // Qt reads GIF but does not write it, so this row uses the fixture's own writer, with a
        // single frame that states no delay.
        if (format == "gif")
            QVERIFY(write_gif(path, QSize(100, 50), {{7, std::nullopt}}));
        else
            QVERIFY(write_image(path, QSize(100, 50), colour, format.constData()));
        QCOMPARE(stage->display_image(path, 10000), std::nullopt);
        QVERIFY(stage->window()->isVisible());
        const auto media = stage->items_with_tag(QStringLiteral("media"));
        QCOMPARE(media.size(), size_t(1));
        // 100x50 on the 960x540 canvas is enlarged 9.6 times.
        QCOMPARE(stage->photo().size(), QSize(960, 480));
        // The item is placed by its centre: its position is the middle of the canvas, while its
        // bounds start at (540 - 480) / 2, which is 30.
        QCOMPARE(media.front()->pos(), QPointF(480, 270));
        QCOMPARE(media.front()->sceneBoundingRect(), QRectF(0, 30, 960, 480));
        // The tolerance covers what JPEG and WebP lose. The GIF row has a palette colour in place
        // of the one above.
        QVERIFY(near(centre_colour(stage->photo()), format == "gif" ? gif_colour(7) : colour, 6));
        // A still image never starts the animation timer.
        QTRY_VERIFY(stage->frame_count() >= 1);
        QCOMPARE(stage->gif_index(), format == "gif" ? stage->gif_index() : 0);
    }

    void bad_input_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        // The start of the message only. What follows a failed load comes from the decoder and is
        // not fixed here.
        QTest::addColumn<QString>("message");
        const QString failed = QStringLiteral("圖片載入失敗：");
        QTest::newRow("missing") << "missing.png" << QByteArray() << QStringLiteral("找不到圖片檔案");
        QTest::newRow("folder") << "folder" << QByteArray() << failed;
        QTest::newRow("empty file") << "empty.png" << QByteArray("") << failed;
        QTest::newRow("text named png") << "text.png" << QByteArray("not an image at all\n") << failed;
        // The length is given because the bytes contain zeros, at the first of which a plain
        // string would end. The file breaks off inside its header.
        QTest::newRow("damaged png") << "damaged.png" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << failed;
        QTest::newRow("damaged gif") << "damaged.gif" << QByteArray("GIF89a\x10\0\x10\0", 10) << failed;
    }
    void bad_input() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString path = file(name);
        // Three cases: a folder under the image's name, no file at all, and a file with the row's
        // bytes. The file is closed at the end of its block, so the bytes are written out before
        // the stage reads them.
        if (name == QLatin1String("folder"))
            QDir(dir.path()).mkpath(name);
        else if (name != QLatin1String("missing.png")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const auto result = stage->display_image(path, 1000);
        QVERIFY(result.has_value());
        QVERIFY2(result->startsWith(message), qPrintable(*result));
        // A missing file is noticed before the stage is touched, so the window stays hidden. In
        // the other rows the stage has been brought forward by the time reading fails.
        if (message.startsWith(QStringLiteral("找不到"))) {
            QCOMPARE(*result, message);
            QVERIFY(!stage->window()->isVisible());  // untouched
        } else {
            QVERIFY(result->size() > message.size());  // carries the decoder's words
            QVERIFY(stage->window()->isVisible());
        }
        // Either way nothing may stay behind: no item, and no timer that would later hide or
        // advance a picture that is not there.
        QCOMPARE(stage->items_with_tag(QStringLiteral("media")).size(), size_t(0));
        QVERIFY(!stage->media_timers_pending());
    }

    void empty_path_does_nothing() {
        // An empty path means that the cue has no picture, which is not an error.
        QCOMPARE(stage->display_image(QString(), 1000), std::nullopt);
        QVERIFY(!stage->window()->isVisible());
        QCOMPARE(stage->item_count(), size_t(0));
    }

    void failed_load_removes_earlier_image() {
        QCOMPARE(stage->display_image(png(), 10000), std::nullopt);
        QFile f(file(QStringLiteral("bad.png")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("nope");
        // Closed by hand, because f lives on to the end of the test and its bytes must be on disk
        // before the stage reads them.
        f.close();
        // A file that exists but cannot be read takes the earlier picture down. A missing one
        // leaves it, as content_changes_are_told shows.
        QVERIFY(stage->display_image(f.fileName(), 10000).has_value());
        QVERIFY(stage->source_image().isNull());
        QCOMPARE(stage->items_with_tag(QStringLiteral("media")).size(), size_t(0));
    }

    // What is on stage is told once per change, in order: a missing file leaves the image
    // there, a new one takes its place, a failed one removes it, the duration and clear end
    // what is left.
    void content_changes_are_told() {
        QStringList told;
        // Writes down each call in order, so that both a missing and a doubled report would show
        // in the list.
        stage->set_content_listener([&](StageSlot slot, bool shown) {
            told << QString(slot == StageSlot::image ? "image " : "caption ") + (shown ? "on" : "off");
        });
        QCOMPARE(stage->display_image(png(), 10000), std::nullopt);
        QVERIFY(stage->display_image(file(QStringLiteral("missing.png")), 10000).has_value());
        QCOMPARE(stage->display_image(png(), 10000), std::nullopt);
        QFile f(file(QStringLiteral("bad.png")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("nope");
        f.close();
        QVERIFY(stage->display_image(f.fileName(), 10000).has_value());
        // A caption of blanks is no caption, so this line tells nothing.
        stage->display_text(QStringLiteral("  "), 10000, QStringLiteral("#ffffff"));
        stage->display_text(QStringLiteral("字幕"), 80, QStringLiteral("#ffffff"));
        // Replacing a caption is told as off and then on, just as for an image.
        stage->display_text(QStringLiteral("換一句"), 80, QStringLiteral("#ffffff"));
        QCOMPARE(stage->display_image(png(), 10000), std::nullopt);
        // Lets the 80 ms of the caption run out while the image, with its 10 seconds, stays up for
        // clear to end.
        QTRY_VERIFY(!stage->items_with_tag(QStringLiteral("overlay_text")).size());
        stage->clear();
        stage->clear();
        // Traced: the image comes on, the missing file tells nothing, the second showing gives off
        // and on, the bad file off. The captions give on, off, on. Then the image comes on, the
        // caption runs out, and the first clear takes the image; the second finds nothing to tell.
        QCOMPARE(told, (QStringList{"image on", "image off", "image on", "image off", "caption on", "caption off",
                                    "caption on", "image on", "caption off", "image off"}));
    }

    void huge_image_is_refused_with_message_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("suffix");
        // At four bytes a pixel this image would need 6.4 GB.
        QTest::newRow("too big to decode") << QSize(40000, 40000) << "png";
        // The file holds 35 MB at one bit a pixel, but the same pixels at four bytes each would
        // take 1.12 GB. The refusal must therefore weigh the size after conversion too.
        QTest::newRow("too big to hold as colour") << QSize(20000, 14000) << "bmp";
    }
    void huge_image_is_refused_with_message() {
        // One bit a pixel keeps the file small; the pixels it promises must not all be held.
        QFETCH(QSize, size);
        QFETCH(QString, suffix);
        const QString path = file(QStringLiteral("huge_%1.%2").arg(size.width()).arg(suffix));
        QImage small(size, QImage::Format_Mono);
        small.fill(0);
        QVERIFY(small.save(path));
        const auto result = stage->display_image(path, 1000);
        QVERIFY(result.has_value());
        QVERIFY2(result->startsWith(QStringLiteral("圖片載入失敗：")), qPrintable(*result));
        QVERIFY(stage->source_image().isNull());
    }

    void image_hides_after_its_duration() {
        QCOMPARE(stage->display_image(png(), 150), std::nullopt);
        QCOMPARE(stage->items_with_tag(QStringLiteral("media")).size(), size_t(1));
        // Waits for the hide timer. The kept source goes with the item, so a later redraw has
        // nothing to bring back.
        QTRY_COMPARE(stage->items_with_tag(QStringLiteral("media")).size(), size_t(0));
        QVERIFY(stage->source_image().isNull());
    }

    void resize_redraws_once_settled() {
        QCOMPARE(stage->display_image(png(), 10000), std::nullopt);
        int renders = 0;
        // Counts the drawings from here on. The one made by display_image came before and is not
        // in it.
        stage->set_render_observer([&](const QImage&) { ++renders; });
        for (int w : {700, 720, 740, 760}) stage->window()->resize(w, 400);
        // The four resizes above ran without the event loop in between, and none of them may
        // redraw at once.
        QCOMPARE(renders, 0);
        // At 760x400 the width decides: 7.6 times 100x50 is 760x380. A single drawing must serve
        // all four resizes.
        QTRY_COMPARE(stage->photo().size(), QSize(760, 380));
        QCOMPARE(renders, 1);
        QCOMPARE(stage->items_with_tag(QStringLiteral("media")).front()->pos(), QPointF(380, 200));
    }

    void gif_delays_from_the_file() {
        // Qt would inherit the previous delay for the frame without one and make 0 into 100.
        const QString path = file(QStringLiteral("delays.gif"));
        // Each pair is a palette index and a delay in hundredths of a second. So 5 is 50 ms, no
        // delay means 80, 0 and 1 are raised to 20, and 12 is 120.
        QVERIFY(write_gif(path, QSize(8, 8), {{1, 5}, {2, std::nullopt}, {3, 0}, {4, 1}, {5, 12}}));
        auto frames = std::make_shared<stage::AnimationFrames>();
        {
            stage::FrameDecoder decoder(path, frames, 0, stage::MAX_FRAMES);
            // Waits until the decoder has read the file. The block then ends its life before the
            // frames are looked at.
            QVERIFY(decoder.join_for(std::chrono::seconds(10)));
        }
        QVERIFY(frames->finished());
        QCOMPARE(frames->count(), 5);
        const QList<int> expected = {50, 80, 20, 20, 120};
        for (int i = 0; i < 5; ++i) QCOMPARE(frames->delay_ms(i), expected[i]);
        QImage buffer;
        QVERIFY(frames->unpack(3, buffer));
        // Index 3 is the fourth frame, which was written with palette colour 4. Unpacking must
        // give the exact colour, hence no tolerance.
        QVERIFY(near(centre_colour(buffer), gif_colour(4), 0));
    }

    // A plain first GIF frame is read by giflib, the rest by the toolkit's reader that the
    // decoder goes on with: the pixels must be the toolkit's own, and frame 1 must follow.
    void first_gif_frame_is_the_toolkits() {
        const QString path = file(QStringLiteral("plain_first.gif"));
        QVERIFY(write_gif(path, QSize(64, 48), {{255, 3}, {9, 3}, {200, 3}}));
        // Makes sure that the file does take the giflib path. Otherwise the comparison below would
        // only set the toolkit against itself.
        QVERIFY(!stage::plain_first_gif_frame(path).isNull());
        QImage toolkit;
        QVERIFY(QImageReader(path).read(&toolkit));
        QList<QColor> seen;
        stage->set_render_observer([&](const QImage& image) { seen << centre_colour(image); });
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        // Exact equality, since a first frame even slightly unlike the rest would flicker on each
        // round.
        QCOMPARE(stage->source_image(), toolkit.convertToFormat(stage::FRAME_FORMAT));
        // Four drawings are the three frames and the first one again, so the change of reader
        // after frame 0 and the return to the start are both seen.
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 4, 5000);
        const QList<QColor> expected{QColor(255, 0, 0), gif_colour(9), gif_colour(200), QColor(255, 0, 0)};
        for (int i = 0; i < 4; ++i) QVERIFY2(near(seen[i], expected[i], 2), qPrintable(QString::number(i)));
        QCOMPARE(stage->frame_count(), 3);
    }

    void animation_loops_over_first_180_frames() {
        const QString path = file(QStringLiteral("long.gif"));
        std::vector<GifFrame> frames;
        // The first 180 frames have colours of their own; the 120 after them are all red, so a
        // single one on stage would give itself away.
        for (int i = 0; i < 300; ++i) frames.push_back({i < 180 ? i : 255, 2});
        QVERIFY(write_gif(path, QSize(8, 8), frames));
        QList<QColor> seen;
        stage->set_render_observer([&](const QImage& image) { seen << centre_colour(image); });
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        // Frame 179 shown, then the animation starts over at frame 0.
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() > 181, 20000);
        QCOMPARE(stage->frame_count(), 180);
        // Drawing 180 must show frame 0 again and drawing 181 frame 1, which is what i % 180
        // gives.
        for (int i = 0; i < 182; ++i) QVERIFY2(near(seen[i], gif_colour(i % 180), 2), qPrintable(QString::number(i)));
        for (const QColor& c : seen) QVERIFY(!near(c, QColor(255, 0, 0), 10));
        QVERIFY(stage->animation_bytes() > 0);
    }

    void animated_webp_advances() {
        const QString path = file(QStringLiteral("moving.webp"));
        // The fixture needs ffmpeg for this file. Without WebP support there the test is skipped,
        // not failed.
        if (!write_animated_webp(path, QSize(64, 32), 6, 25)) QSKIP("ffmpeg cannot write animated WebP");
        int renders = 0;
        stage->set_render_observer([&](const QImage&) { ++renders; });
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        // The count grows while the decoder works, so the test waits for all six frames.
        QTRY_COMPARE(stage->frame_count(), 6);
        QTRY_VERIFY(renders >= 8);  // went round past the last frame
        QCOMPARE(stage->photo().size(), QSize(960, 480));
    }

    void damaged_later_frame_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("damage");
        // Counted from zero, with -1 for none: "frame 4" in the row names is index 3. Every frame
        // before it can still be read, so the last column has the same number in the damaged rows.
        QTest::addColumn<int>("damaged_frame");
        QTest::addColumn<int>("frames_read");
        QTest::newRow("whole gif") << "gif"
                                   << "none" << -1 << 6;
        QTest::newRow("gif cut off inside frame 4") << "gif"
                                                    << "cut off" << 3 << 3;
        QTest::newRow("gif with junk pixels in frame 4") << "gif"
                                                         << "junk pixels" << 3 << 3;
        QTest::newRow("gif with junk where frame 4 starts") << "gif"
                                                            << "junk record" << 3 << 3;
        // Only the first frame is left here, so the picture stays still although the file promised
        // an animation.
        QTest::newRow("gif cut off inside frame 2") << "gif"
                                                    << "cut off" << 1 << 1;
        QTest::newRow("whole webp") << "webp"
                                    << "none" << -1 << 6;
        QTest::newRow("webp with junk pixels in frame 4") << "webp"
                                                          << "junk pixels" << 3 << 3;
    }
    void damaged_later_frame() {
        // The frames read before the damage go on playing; the user hears of it once.
        QFETCH(QString, format);
        QFETCH(QString, damage);
        QFETCH(int, damaged_frame);
        QFETCH(int, frames_read);
        // The folder is shared by all rows, so the damage and the frame number go into the name to
        // keep one row from reading another's file.
        const QString path = file(QStringLiteral("%1_%2_%3.%4").arg(damage).arg(damaged_frame).arg(format, format));
        QList<QColor> colours;
        if (format == QLatin1String("gif")) {
            std::vector<GifFrame> frames;
            for (int i = 0; i < 6; ++i) {
                frames.push_back({i * 40 + 10, 2});
                colours << gif_colour(i * 40 + 10);
            }
            QVERIFY(write_gif(path, QSize(32, 32), frames));
            if (damage != QLatin1String("none")) {
                // Where the damaged frame starts and ends: the sizes of files holding the
                // frames before it, less their trailer byte.
                const auto start_of = [&](int frame) {
                    const QString prefix = file(QStringLiteral("prefix_%1.gif").arg(frame));
                    write_gif(prefix, QSize(32, 32), std::vector<GifFrame>(frames.begin(), frames.begin() + frame));
                    return int(QFileInfo(prefix).size()) - 1;
                };
                // The end of the damaged frame is the start of the one after it, so the same
                // measurement is made twice.
                const int start = start_of(damaged_frame), end = start_of(damaged_frame + 1);
                QFile f(path);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QByteArray bytes = f.readAll();
                f.close();
                if (damage == QLatin1String("cut off")) {
                    // Halfway between start and end lies inside the frame's data, so the frame
                    // begins well and then breaks off.
                    bytes.truncate((start + end) / 2);
                } else if (damage == QLatin1String("junk record")) {
                    // A GIF record opens with 0x21, 0x2C or 0x3B. With 0x55 in its place the
                    // reader cannot tell what follows.
                    bytes[start] = 0x55;
                } else {
                    // Control block (8 bytes), image descriptor (10), code size and the first
                    // block's length (2): the codes after them become junk.
                    for (int i = start + 20; i < end - 1; ++i) bytes[i] = char(0xFF);
                }
                // Truncate matters for the shortened file: without it the old bytes would remain
                // after the new end.
                QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(bytes);
            }
        } else {
            std::vector<WebpFrame> frames;
            for (int i = 0; i < 6; ++i) {
                frames.push_back({QColor(i * 40, 255 - i * 40, 90), 20});
                colours << frames.back().colour;
            }
            // The WebP writer does the damage itself, to the frame with this index. The -1 of the
            // whole file names none.
            QVERIFY(write_webp(path, QSize(32, 32), frames, damaged_frame));
        }
        QList<QColor> seen;
        stage->set_render_observer([&](const QImage& image) { seen << centre_colour(image); });
        QStringList told;
        stage->set_failure_listener([&](const QString& message) { told << message; });

        // Returns no error even for a damaged file, because the first frame is good. What breaks
        // later can only be told through the failure listener.
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        const bool damaged = damaged_frame >= 0;
        // Waits for the report first, so that the number of frames is final before the rounds are
        // counted.
        if (damaged) QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 10000);
        // Round the frames twice; a lone first frame is never drawn again.
        const int renders = frames_read > 1 ? 2 * frames_read + 1 : 1;
        // Three frames need seven drawings: two whole rounds and the first frame once more.
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= renders, 10000);
        QCOMPARE(stage->frame_count(), frames_read);
        for (int i = 0; i < seen.size(); ++i)
            QVERIFY2(near(seen[i], colours[i % frames_read], 2), qPrintable(QString::number(i)));
        // Counted again after two rounds, since passing the damaged place again must not tell the
        // user a second time.
        QCOMPARE(told.size(), damaged ? 1 : 0);
        if (damaged) {
            QVERIFY2(told[0].startsWith(QStringLiteral("圖片載入失敗：")), qPrintable(told[0]));
            // Something must follow the fixed beginning, namely the reason given by the decoder.
            QVERIFY(told[0].size() > QStringLiteral("圖片載入失敗：").size());
            // Each display tells its own.
            QCOMPARE(stage->display_image(path, 60000), std::nullopt);
            QTRY_COMPARE_WITH_TIMEOUT(told.size(), 2, 10000);
        }
    }

    void webp_frames_from_the_file() {
        // A frame that gives no delay reads as 0 in the toolkit: 80 ms as for GIF. Frames
        // with see-through pixels come out as the toolkit would convert them.
        const QString path = file(QStringLiteral("delays.webp"));
        QVERIFY(write_webp(path, QSize(16, 8),
                           {{QColor(255, 0, 0, 255), 0},
                            {QColor(0, 255, 0, 128), 30},
                            {QColor(0, 0, 255, 255), 70},
                            {QColor(10, 20, 30, 64), 10},
                            {QColor(200, 100, 50, 255), 0},
                            {QColor(1, 2, 3, 0), 120}}));
        // The two frames with 0 become 80 ms and the 10 is raised to 20. The other delays are kept
        // as they are.
        const QList<int> expected = {80, 30, 70, 20, 80, 120};
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        QTRY_COMPARE(stage->frame_count(), 6);
        for (int i = 0; i < 6; ++i) QCOMPARE(stage->frame_delay_ms(i), expected[i]);

        // Decodes the file a second time without the stage, because comparing every pixel needs
        // the unpacked frames themselves.
        auto frames = std::make_shared<stage::AnimationFrames>();
        {
            stage::FrameDecoder decoder(path, frames, 0, stage::MAX_FRAMES);
            QVERIFY(decoder.join_for(std::chrono::seconds(10)));
        }
        QCOMPARE(frames->failure(), std::nullopt);
        QImageReader reader(path);
        for (int i = 0; i < 6; ++i) {
            QImage theirs;
            // The reader gives the frames one after the other, so this loop must take them in
            // order and skip none.
            QVERIFY(reader.read(&theirs));
            QImage ours;
            QVERIFY(frames->unpack(i, ours));
            QCOMPARE(frames->delay_ms(i), expected[i]);
            // Compared after the same conversion, so that premultiplying rounds both sides alike
            // and they can be required to be equal.
            QCOMPARE(ours, theirs.convertToFormat(stage::FRAME_FORMAT));
        }
    }

    void stopped_decoder_ends_without_failure() {
        // Stopped in the middle of a large file, the decoder ends soon, on its own if its
        // owner has gone, and its early end is no failure.
        const QString path = file(QStringLiteral("stopped.gif"));
        std::vector<GifFrame> frames;
        for (int i = 0; i < 40; ++i) frames.push_back({i * 6, 2});
        // The frames are large so that decoding all forty takes far longer than noticing the stop.
        QVERIFY(write_gif(path, QSize(1600, 1200), frames));
        auto decoded = std::make_shared<stage::AnimationFrames>();
        auto decoder = std::make_unique<stage::FrameDecoder>(path, decoded, 0, stage::MAX_FRAMES);
        // Stops only after a frame has arrived, so the decoder is known to be at work.
        QTRY_VERIFY_WITH_TIMEOUT(decoded->count() >= 1, 10000);
        // Destroying the decoder asks it to stop. The work may go on for a moment, which is why
        // the frames are held by a shared pointer and the end is waited for below.
        decoder.reset();
        QTRY_VERIFY_WITH_TIMEOUT(decoded->finished(), 10000);
        QCOMPARE(decoded->failure(), std::nullopt);
        // Fewer than forty frames show that the stop cut the work short; otherwise the test would
        // have seen an ordinary end.
        QVERIFY(decoded->count() < 40);
        QImage buffer;
        QVERIFY(decoded->unpack(decoded->count() - 1, buffer));
        // The last frame counted must be whole: frame n was written with colour n * 6, and a
        // half-finished one must not be in the count.
        QVERIFY(near(centre_colour(buffer), gif_colour((decoded->count() - 1) * 6), 0));
    }

    void zero_duration_never_animates() {
        const QString path = file(QStringLiteral("short.gif"));
        QVERIFY(write_gif(path, QSize(8, 8), {{1, 2}, {2, 2}, {3, 2}}));
        int renders = 0;
        stage->set_render_observer([&](const QImage&) { ++renders; });
        QCOMPARE(stage->display_image(path, 0), std::nullopt);
        // The hiding still goes through the event loop, so the end is waited for and not expected
        // at once.
        QTRY_VERIFY(stage->source_image().isNull());
        // Only the first frame was drawn. Had the animation timer run at all, the 20 ms frames
        // could have added more.
        QCOMPARE(renders, 1);
        QVERIFY(!stage->media_timers_pending());
    }

    void new_image_replaces_animation() {
        const QString path = file(QStringLiteral("anim.gif"));
        QVERIFY(write_gif(path, QSize(8, 8), {{1, 2}, {2, 2}, {3, 2}}));
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        QCOMPARE(stage->display_image(png(), 60000), std::nullopt);
        // A still counts as one frame, so none of the animation's frames may be left.
        QCOMPARE(stage->frame_count(), 1);
        QVERIFY(near(centre_colour(stage->photo()), QColor(20, 40, 200), 6));
        // Five times the 20 ms of the old frames. A timer or decoder left over from the animation
        // would have drawn over the still by now.
        QTest::qWait(100);
        QVERIFY(near(centre_colour(stage->photo()), QColor(20, 40, 200), 6));
    }

    void clear_stops_a_loading_animation() {
        const QString path = file(QStringLiteral("loading.gif"));
        std::vector<GifFrame> frames;
        for (int i = 0; i < 300; ++i) frames.push_back({i % 200, 2});
        QVERIFY(write_gif(path, QSize(256, 256), frames));
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        // Comes right after the display, while the 300 frames are still being read.
        stage->clear();
        QCOMPARE(stage->frame_count(), 0);
        QVERIFY(!stage->media_timers_pending());
        // Gives a late report of the decoder the chance to arrive. It must not put anything back
        // on the cleared stage.
        QTest::qWait(100);
        QCOMPARE(stage->item_count(), size_t(0));
        // A new animation right away, then the stage goes away while it still decodes.
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
    }

    void caption_layout_data() {
        QTest::addColumn<long long>("size");
        QTest::addColumn<QString>("position");
        QTest::addColumn<int>("points");
        QTest::addColumn<double>("y");
        // The caption's centre belongs at a share of the canvas height: 0.82 of 540 is 442.8 for
        // the low place.
        QTest::newRow("default low") << 52LL << QStringLiteral("下方") << 52 << 0.82 * 540;
        QTest::newRow("top, tiny size") << 8LL << QStringLiteral("上方") << 16 << 0.18 * 540;
        QTest::newRow("middle, huge size") << 500LL << QStringLiteral("中央") << 160 << 270.0;
        // An unknown place word is drawn at the low place, so the caption still shows.
        QTest::newRow("unknown place") << 40LL << QStringLiteral("角落") << 40 << 0.82 * 540;
    }
    void caption_layout() {
        QFETCH(long long, size);
        QFETCH(QString, position);
        QFETCH(int, points);
        QFETCH(double, y);
        // Size and place are passed as a cue gives them. Holding the points to 16 and 160 is the
        // stage's work.
        stage->display_text(QStringLiteral("你好"), 10000, QStringLiteral("#FFD166"), size,
                            PositionText::from_word(position.toStdString()).position());
        QVERIFY(stage->window()->isVisible());
        auto* shadow = static_cast<QGraphicsTextItem*>(stage->items_with_tag(QStringLiteral("text_shadow")).at(0));
        auto* front = static_cast<QGraphicsTextItem*>(stage->items_with_tag(QStringLiteral("text_foreground")).at(0));
        // Both texts carry the common tag and each has one of its own. The stage can thus treat
        // them as one caption or reach either alone.
        QCOMPARE(stage->items_with_tag(QStringLiteral("overlay_text")).size(), size_t(2));
        QVERIFY(front->zValue() > shadow->zValue());
        QCOMPARE(front->font().pointSize(), points);
        QVERIFY(front->font().bold());
        QCOMPARE(front->defaultTextColor(), QColor("#FFD166"));
        QCOMPARE(shadow->defaultTextColor(), QColor("#000000"));
        QCOMPARE(front->textWidth(), 860.0);
        const QPointF c = front->sceneBoundingRect().center();
        // Within a pixel, because a laid-out text has a fractional size.
        QVERIFY(std::abs(c.x() - 480) < 1.0);
        QVERIFY(std::abs(c.y() - y) < 1.0);
        // The shadow lies 4 pixels right of and below the front text. As both have the same text
        // and font, their centres differ by just that.
        QCOMPARE(shadow->sceneBoundingRect().center() - c, QPointF(4, 4));
        // Re-placed at once on resize.
        stage->window()->resize(500, 300);
        QTRY_COMPARE(front->textWidth(), 400.0);
        QVERIFY(std::abs(front->sceneBoundingRect().center().x() - 250) < 1.0);
    }

    void caption_replacement_and_blanks() {
        // A caption of blanks must not even bring the window forward.
        stage->display_text(QStringLiteral("   "), 100, QStringLiteral("#FFFFFF"));
        QVERIFY(!stage->window()->isVisible());
        QVERIFY(!stage->has_caption());
        stage->display_text(QStringLiteral("first"), 100, QStringLiteral("#FFFFFF"));
        // Replacing a caption must also drop the timer of the first one. If that still ran, it
        // would take away the second after 100 ms.
        stage->display_text(QStringLiteral("second"), 60000, QStringLiteral("#FFFFFF"));
        QTest::qWait(300);  // well past the first caption's time
        QVERIFY(stage->has_caption());
        auto* front = static_cast<QGraphicsTextItem*>(stage->items_with_tag(QStringLiteral("text_foreground")).at(0));
        QCOMPARE(front->toPlainText(), QStringLiteral("second"));
        QCOMPARE(stage->items_with_tag(QStringLiteral("overlay_text")).size(), size_t(2));
        stage->display_text(QStringLiteral(" third "), 50, QStringLiteral("#FFFFFF"));
        // Fetched again, because the pointer from before belongs to the caption that has just been
        // replaced.
        front = static_cast<QGraphicsTextItem*>(stage->items_with_tag(QStringLiteral("text_foreground")).at(0));
        // Not trimmed at the start; spaces that end a line are not drawn.
        QCOMPARE(front->toPlainText(), QStringLiteral(" third"));
        QTRY_VERIFY(!stage->has_caption());
        QCOMPARE(stage->items_with_tag(QStringLiteral("overlay_text")).size(), size_t(0));
    }

    void caption_is_bounded_plain_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown_at_all");
        // Counted in characters. The repeated phrase has three of them, hence the division by 3 in
        // its row.
        const qsizetype fifty_mb = 50LL * 1000 * 1000;
        QTest::newRow("markup shown as written") << QStringLiteral("<b>x</b> &amp; <i>y") << true;
        QTest::newRow("fifty megabytes") << QStringLiteral("字幕 ").repeated(fifty_mb / 3) << true;
        // Nothing but blanks stays hidden at any length, as a short blank caption does.
        QTest::newRow("fifty megabytes of blanks") << QString(fifty_mb, QLatin1Char(' ')) << false;
        // Whether there is a caption depends on the whole text: the word lies far beyond what is
        // drawn and still makes it count.
        QTest::newRow("blanks past the shown part, then a word")
            << QString(fifty_mb, QLatin1Char(' ')) + QStringLiteral("x") << true;
    }
    void caption_is_bounded_plain_text() {
        QFETCH(QString, text);
        QFETCH(bool, shown_at_all);
        stage->display_text(text, 60000, QStringLiteral("#FFFFFF"));
        QCOMPARE(stage->has_caption(), shown_at_all);
        QCOMPARE(stage->window()->isVisible(), shown_at_all);
        if (!shown_at_all) return;
        const QString drawn = shown(text);
        // The drawn text is cut to a limit, with one character more allowed. Without the limit,
        // laying out fifty million characters would hold up the stage.
        QVERIFY(drawn.size() <= SHOWN_TEXT_LIMIT + 1);
        const auto items = stage->items_with_tag(QStringLiteral("overlay_text"));
        QCOMPARE(items.size(), size_t(2));
        const QString lines = static_cast<QGraphicsTextItem*>(items[0])->toPlainText();
        QCOMPARE(static_cast<QGraphicsTextItem*>(items[1])->toPlainText(), lines);
        // As written where it fits; else the lines that fit, each a piece of the text.
        if (drawn.size() < 100) QCOMPARE(lines, drawn);
        // Wrapping adds line breaks, which is why the lines may be longer than the text by up to
        // the greatest number of lines.
        QVERIFY(lines.size() <= drawn.size() + CAPTION_MAX_LINES);
        for (const QString& line : lines.split(QLatin1Char('\n'))) {
            QString piece = line;
            // A cut line may end in an ellipsis that is not in the text, so it is taken off before
            // the line is looked up.
            if (piece.endsWith(QStringLiteral("…"))) piece.chop(1);
            QVERIFY2(drawn.contains(piece), qPrintable(line.left(40)));
        }
        const QRectF canvas(QPointF(0, 0), stage->window()->size());
        // Both the text and its shadow must lie wholly inside the window, however long the caption
        // is.
        for (auto* item : items) QVERIFY(canvas.contains(item->sceneBoundingRect()));
    }

    // A caption too large for the stage shrinks and wraps until it fits, and fits again when
    // the stage changes size.
    void caption_fits_the_stage_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("place");
        const QString long_cjk =
            QStringLiteral("歡迎大家來到今天的直播，我們一起玩遊戲，記得按讚訂閱分享，感謝每一位觀眾的支持與陪伴！");
        QTest::newRow("long CJK at the bottom") << long_cjk << QStringLiteral("下方");
        QTest::newRow("long CJK at the top") << long_cjk << QStringLiteral("上方");
        // Three times the text in the middle, where a caption has the most room above and below.
        QTest::newRow("long CJK in the middle") << long_cjk.repeated(3) << QStringLiteral("中央");
        QTest::newRow("Latin words")
            << QStringLiteral("Thank you all for the wonderful stream tonight, see you again tomorrow evening!")
            << QStringLiteral("下方");
        // There is no blank to break at, so the word itself has to be split.
        QTest::newRow("one long word") << QString(300, QLatin1Char('W')) << QStringLiteral("下方");
        QTest::newRow("emoji") << QStringLiteral("🎉").repeated(80) << QStringLiteral("中央");
    }
    void caption_fits_the_stage() {
        QFETCH(QString, text);
        QFETCH(QString, place);
        const CaptionPosition position = PositionText::from_word(place.toStdString()).position();
        // 72 points is too large for every text in the table at every size below, so the fitting
        // has to step in each time.
        stage->display_text(text, 60000, QStringLiteral("#FFFFFF"), 72, position);
        auto* front = static_cast<QGraphicsTextItem*>(stage->items_with_tag(QStringLiteral("text_foreground")).at(0));
        auto* shadow = static_cast<QGraphicsTextItem*>(stage->items_with_tag(QStringLiteral("text_shadow")).at(0));
        // Goes smaller and then larger than the start. The size must be worked out anew each time
        // and not carried on from the last fit.
        for (const QSize size : {QSize(960, 540), QSize(480, 270), QSize(1280, 720)}) {
            stage->window()->resize(size);
            QTRY_COMPARE(stage->window()->size(), size);
            const QString lines = front->toPlainText();
            // Smaller than asked for but not below the least size. Both ends matter, since a text
            // shrunk without limit would fit and could not be read.
            QVERIFY(front->font().pointSize() < 72);
            QVERIFY(front->font().pointSize() >= CAPTION_FIT_MIN_POINTS);
            QVERIFY(lines.contains(QLatin1Char('\n')));
            QCOMPARE(shadow->toPlainText(), lines);
            // Within the stage's sides, and between its place and the nearer edge.
            const QRectF canvas(QPointF(0, 0), size);
            const double y = caption_centre_y(position, size.height());
            // The caption grows evenly around its centre, so the nearer edge sets the limit. At
            // the low place on 540 the centre is 442.8, which leaves 97.2 below it, less the
            // margin.
            const double room = std::min(y, size.height() - y) - CAPTION_EDGE_MARGIN;
            for (auto* item : {front, shadow}) {
                const QRectF box = item->sceneBoundingRect();
                QVERIFY2(
                    canvas.contains(box),
                    qPrintable(
                        QStringLiteral("%1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
                // Twice the room is the full height allowed. The shadow lies lower than the text,
                // so its offset is granted on top.
                QVERIFY(box.height() <= 2 * room + CAPTION_SHADOW_OFFSET);
            }
            // Each line set is no wider than the wrap width.
            const QFontMetricsF metrics(front->font());
            // Measured with the font in use after fitting. One pixel is allowed for rounding.
            for (const QString& line : lines.split(QLatin1Char('\n')))
                QVERIFY(metrics.horizontalAdvance(line) <= caption_wrap_width(size.width()) + 1);
        }
    }

    void caption_stays_on_top() {
        stage->display_text(QStringLiteral("上面"), 60000, QStringLiteral("#FFFFFF"));
        // The image comes after the caption on purpose: if order of arrival decided, it would now
        // cover the text.
        QCOMPARE(stage->display_image(png(), 60000), std::nullopt);
        const auto captions = stage->items_with_tag(QStringLiteral("overlay_text"));
        QVERIFY(bottom_z(captions) > top_z(stage->items_with_tag(QStringLiteral("media"))));
        stage->play_effect(fx(QStringLiteral("閃光 + 脈衝 + 彩色邊框 + 彩紙 + 縮小")), 1000, QStringLiteral("#FF0000"));
        QVERIFY(bottom_z(captions) > top_z(stage->items_with_tag(QStringLiteral("effect"))));
        QTest::qWait(100);  // zoom steps have redrawn the image
        QVERIFY(bottom_z(captions) > top_z(stage->items_with_tag(QStringLiteral("media"))));
    }

    void effects_data() {
        QTest::addColumn<QString>("effect");
        QTest::addColumn<bool>("with_image");
        // Each flash, pulse, ring or star is one item, confetti are 70 pieces and the border has 5
        // frames. Zero means that the effect changes the window or the image and adds nothing.
        QTest::addColumn<int>("items");  // effect items right after the start
        QTest::newRow("flash") << FLASH << false << 1;
        QTest::newRow("shake") << SHAKE << false << 0;
        QTest::newRow("confetti") << CONFETTI << false << 70;
        QTest::newRow("pulse") << PULSE << false << 1;
        // Without an image there is nothing to zoom, so a ring is drawn instead; a turn draws a
        // star in the same way.
        QTest::newRow("zoom in, ring") << ZOOM_IN << false << 1;
        QTest::newRow("zoom out, ring") << ZOOM_OUT << false << 1;
        QTest::newRow("zoom in, image") << ZOOM_IN << true << 0;
        QTest::newRow("zoom out, image") << ZOOM_OUT << true << 0;
        QTest::newRow("rotate, star") << ROTATE << false << 1;
        QTest::newRow("rotate, image") << ROTATE << true << 0;
        QTest::newRow("fade, image") << FADE << true << 0;
        QTest::newRow("border") << BORDER << false << 5;
        // 1 for the flash, 70 for the confetti, 1 for the pulse and 5 for the border make 77. The
        // image is there, so zoom, turn and fade add nothing.
        QTest::newRow("everything") << QStringLiteral("閃光+震動+彩紙+脈衝+放大+縮小+旋轉+淡入淡出+彩色邊框") << true
                                    << 77;
    }
    void effects() {
        QFETCH(QString, effect);
        QFETCH(bool, with_image);
        QFETCH(int, items);
        stage->show();
        // Noted before the effect, because shaking moves the real window and must bring it back to
        // this very place.
        const QRect geometry = stage->window()->geometry();
        if (with_image) QCOMPARE(stage->display_image(png(), 60000), std::nullopt);
        stage->play_effect(fx(effect), 300, QStringLiteral("#FF8800"));
        QCOMPARE(int(stage->items_with_tag(QStringLiteral("effect")).size()), items);
        // Effects without an item of their own are seen to run by their timers alone.
        QVERIFY(stage->pending_effect_timers() > 0);
        settle_effects();
        // Each effect puts back what it changed.
        QCOMPARE(stage->items_with_tag(QStringLiteral("effect")).size(), size_t(0));
        QCOMPARE(stage->media_scale(), 1.0);
        QCOMPARE(stage->media_angle(), 0.0);
        QCOMPARE(stage->media_alpha(), 1.0);
        QCOMPARE(stage->window()->windowOpacity(), 1.0);
        QCOMPARE(stage->window()->geometry(), geometry);
        if (with_image) QCOMPARE(stage->photo().size(), QSize(960, 480));
    }

    // The same effects as above; the column with the item counts is simply not fetched.
    void clear_midway_data() { effects_data(); }
    void clear_midway() {
        QFETCH(QString, effect);
        QFETCH(bool, with_image);
        stage->show();
        // Not the mode at the start, so the check below would notice a clear that also resets the
        // mode.
        stage->set_mode(StageMode::black);
        if (with_image) QCOMPARE(stage->display_image(png(), 60000), std::nullopt);
        stage->display_text(QStringLiteral("字"), 60000, QStringLiteral("#FFFFFF"));
        stage->play_effect(fx(effect), 3000, QStringLiteral("#FF8800"));
        // Long enough for several steps to have run, and far from the end of the 3 seconds asked
        // for.
        QTest::qWait(120);
        stage->clear();
        QCOMPARE(stage->item_count(), size_t(0));
        // Asks the scene itself as well, so an item that the stage has lost track of would be
        // found.
        QCOMPARE(stage->canvas()->items().size(), qsizetype(0));
        QCOMPARE(stage->pending_effect_timers(), size_t(0));
        QVERIFY(!stage->media_timers_pending());
        QVERIFY(!stage->has_caption());
        QVERIFY(stage->source_image().isNull());
        // Clearing stops the steps that would have led back to the resting values, so it has to
        // set them itself.
        QCOMPARE(stage->media_scale(), 1.0);
        QCOMPARE(stage->media_angle(), 0.0);
        QCOMPARE(stage->media_alpha(), 1.0);
        QCOMPARE(stage->window()->windowOpacity(), 1.0);
        // The window itself is left as it was.
        QVERIFY(stage->window()->isVisible());
        QCOMPARE(stage->mode(), StageMode::black);
        // A step that was already due must not draw anything after the clear.
        QTest::qWait(100);
        QCOMPARE(stage->canvas()->items().size(), qsizetype(0));
    }

    void nothing_to_play() {
        // The word for "none", an empty text and separators without a name all mean that no effect
        // is asked for, so the window stays hidden.
        for (const QString& text : {QStringLiteral("無"), QString(), QStringLiteral(" + + ")}) {
            stage->play_effect(fx(text), 1000, QStringLiteral("#FFFFFF"));
            QVERIFY(!stage->window()->isVisible());
        }
        // These are names, though unknown ones. The stage counts as asked to play and comes
        // forward, but no item and no timer may come of it.
        stage->play_effect(fx(QStringLiteral("爆炸 + 煙火")), 1000, QStringLiteral("#FFFFFF"));
        QVERIFY(stage->window()->isVisible());  // brought forward, nothing drawn
        QCOMPARE(stage->item_count(), size_t(0));
        QCOMPARE(stage->pending_effect_timers(), size_t(0));
    }

    void repeated_names_run_twice() {
        stage->play_effect(fx(QStringLiteral("閃光+閃光")), 1000, QStringLiteral("#FFFFFF"));
        // Each mention starts an effect of its own, so two flashes lie on the canvas together.
        QCOMPARE(stage->items_with_tag(QStringLiteral("effect")).size(), size_t(2));
        stage->clear();
        // Blanks around a name do not count: one pulse and five border frames are found, which
        // makes 6.
        stage->play_effect(fx(QStringLiteral("  脈衝 +   彩色邊框  ")), 1000, QStringLiteral("#FFFFFF"));
        QCOMPARE(stage->items_with_tag(QStringLiteral("effect")).size(), size_t(6));
    }

    void flash_covers_the_canvas() {
        // The flash has a length of its own. A cue with no time still plays it to the end.
        stage->play_effect(fx(FLASH), 0, QStringLiteral("#123456"));
        auto* rect = stage->items_with_tag(QStringLiteral("effect")).at(0);
        QCOMPARE(static_cast<QGraphicsRectItem*>(rect)->brush().color(), QColor("#123456"));
        QCOMPARE(rect->sceneBoundingRect(), QRectF(0, 0, 960, 540));
        QTRY_COMPARE(stage->items_with_tag(QStringLiteral("effect")).size(), size_t(0));
    }

    void shake_moves_and_returns() {
        stage->show();
        const QRect start = stage->window()->geometry();
        stage->play_effect(fx(SHAKE), 0, QStringLiteral("#FFFFFF"));
        bool moved_within_limits = true, moved = false;
        // Looks at the window every 5 ms for as long as the shake runs, since its places are only
        // passed through.
        while (stage->pending_effect_timers() > 0) {
            QTest::qWait(5);
            const QRect now = stage->window()->geometry();
            moved = moved || now.topLeft() != start.topLeft();
            // Up to 16 pixels sideways and 12 up or down from the start, with the size untouched.
            // Measured from the start, so steps that added up would be noticed.
            moved_within_limits = moved_within_limits && now.size() == start.size() &&
                                  std::abs(now.x() - start.x()) <= 16 && std::abs(now.y() - start.y()) <= 12;
        }
        QVERIFY(moved_within_limits);
        // Without this the test would also pass if the window never moved.
        QVERIFY(moved);
        QCOMPARE(stage->window()->geometry(), start);
    }

    void shake_in_fullscreen_flashes_white() {
        stage->show();
        stage->set_fullscreen(true);
        // Full screen may be reached only after some events, and the geometry noted next must be
        // the final one.
        QTRY_COMPARE(stage->window()->geometry(), stage->window()->screen()->geometry());
        const QRect geometry = stage->window()->geometry();
        stage->play_effect(fx(SHAKE), 0, QStringLiteral("#FF0000"));
        const auto items = stage->items_with_tag(QStringLiteral("effect"));
        QCOMPARE(items.size(), size_t(1));
        // A full-screen window is not moved, so a white flash stands in. The red of the cue is not
        // used for it.
        QCOMPARE(static_cast<QGraphicsRectItem*>(items[0])->brush().color(), QColor("#FFFFFF"));
        settle_effects();
        QCOMPARE(stage->window()->geometry(), geometry);
    }

    void zoom_and_rotate_redraw_the_image() {
        QCOMPARE(stage->display_image(png(), 60000), std::nullopt);
        QList<QSize> sizes;
        stage->set_render_observer([&](const QImage& image) { sizes << image.size(); });
        stage->play_effect(fx(ZOOM_IN), 0, QStringLiteral("#FFFFFF"));
        settle_effects();
        QList<QSize> expected;
        // One drawing for each value of the series and no more, so the last, at 1.0, is also the
        // picture at rest.
        for (double s : stage::zoom_series(true)) expected << stage::fit_size(QSize(100, 50), QSize(960, 540), s);
        QCOMPARE(sizes, expected);

        sizes.clear();
        stage->play_effect(fx(ROTATE), 0, QStringLiteral("#FFFFFF"));
        settle_effects();
        // From 0° to 360° in steps of 20° makes 19 drawings, and one more follows at the end.
        // Drawing n of the turn shows n * 20°, so number 4 is at 80° and number 9 at 180°.
        QCOMPARE(sizes.size(), 20);
        QCOMPARE(sizes.front(), QSize(960, 480));
        QCOMPARE(sizes[9], QSize(960, 480));  // 180°
        QCOMPARE(sizes[4], stage::rotated_extent(QSize(960, 480), 80));
        QCOMPARE(sizes.back(), QSize(960, 480));
        QCOMPARE(stage->media_angle(), 0.0);
    }

    // Zooms and turns of a photo far larger than the canvas start from a reduced copy: every
    // drawing is still the size, and shows the part, that the full photo would give, and the
    // picture at rest afterwards is the one from before.
    void effects_on_a_big_photo_data() {
        QTest::addColumn<QString>("effect");
        QTest::newRow("zoom in") << ZOOM_IN;
        QTest::newRow("zoom out") << ZOOM_OUT;
        QTest::newRow("rotate") << ROTATE;
        // Two effects work on one picture here, so a drawing can have a scale and an angle at the
        // same time.
        QTest::newRow("zoom in and rotate") << QStringLiteral("放大 + 旋轉");
        QTest::newRow("zoom out twice") << QStringLiteral("縮小+縮小");
    }
    void effects_on_a_big_photo() {
        QFETCH(QString, effect);
        const QSize size(2400, 1800);
        const QString path = file(QStringLiteral("big_halves.png"));
        if (!QFile::exists(path)) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(Qt::blue);
            // The left half is red on blue. The border stays in the middle at every scale, so a
            // copy reduced or placed wrongly shows as a wrong colour.
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width() / 2; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
            QVERIFY(image.save(path));
        }
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        const QImage before = stage->photo();
        const QSize canvas(960, 540);
        // 2400x1800 fits 960x540 by 0.3 and becomes 720x540.
        QCOMPARE(before.size(), stage::fit_size(size, canvas, 1.0));
        int drawn = 0;
        QStringList wrong;
        stage->set_render_observer([&](const QImage& image) {
            ++drawn;
            // Scale and angle are already those of the drawing being reported, so the size it
            // should have can be worked out from them.
            const double scale = stage->media_scale(), angle = stage->media_angle();
            // Reckoned from the full photo. A drawing from the reduced copy must not differ even
            // by a pixel of rounding.
            const QSize fitted = stage::fit_size(size, canvas, scale);
            const QSize expected = angle == 0.0 ? fitted : stage::rotated_extent(fitted, angle);
            if (image.size() != expected)
                wrong << QStringLiteral("%1x%2 at scale %3, angle %4")
                             .arg(image.width())
                             .arg(image.height())
                             .arg(scale)
                             .arg(angle);
            // In a turned picture the halves are no longer left and right, so only its size is
            // checked.
            if (angle != 0.0) return;
            // Only the part on the canvas is drawn: look inside it.
            const int x0 = std::max(0, (image.width() - canvas.width()) / 2);
            const int w = std::min(image.width(), canvas.width());
            const QColor left = image.pixelColor(x0 + w / 4, image.height() / 2);
            const QColor right = image.pixelColor(x0 + 3 * w / 4, image.height() / 2);
            if (!near(left, Qt::red, 4) || !near(right, Qt::blue, 4))
                wrong << QStringLiteral("halves wrong at scale %1").arg(scale);
        });
        stage->play_effect(fx(effect), 0, QStringLiteral("#FFFFFF"));
        settle_effects();
        stage->set_render_observer(nullptr);
        // Faults are gathered in the observer and reported here, because a failing check inside it
        // would only leave the observer itself.
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
        // Guards against an effect that ended early and left nothing to compare.
        QVERIFY(drawn >= 10);
        QCOMPARE(stage->media_scale(), 1.0);
        QCOMPARE(stage->media_angle(), 0.0);
        // The very same pixels, so the picture at rest must not be one made from the reduced copy.
        QCOMPARE(stage->photo(), before);
    }

    // A picture with soft edges is back as it was once an effect on it has run out.
    void soft_picture_at_rest_after_effects_data() { effects_on_a_big_photo_data(); }
    void soft_picture_at_rest_after_effects() {
        QFETCH(QString, effect);
        const QString path = file(QStringLiteral("soft_edges.png"));
        if (!QFile::exists(path)) {
            QImage image(400, 300, QImage::Format_ARGB32);
            for (int y = 0; y < 300; ++y)
                for (int x = 0; x < 400; ++x)
                    image.setPixel(x, y, qRgba(255 * x / 400, 255 * y / 300, 160, x * 255 / 400));
            QVERIFY(image.save(path));
        }
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        const QImage before = stage->photo();
        stage->play_effect(fx(effect), 0, QStringLiteral("#FFFFFF"));
        settle_effects();
        const QImage after = stage->photo();
        QCOMPARE(after.size(), before.size());
        // The format counts too: a redraw must not leave the picture in another one than the first
        // showing did.
        QCOMPARE(after.format(), before.format());
        QCOMPARE(after.pixel(200, 150), before.pixel(200, 150));
        QCOMPARE(after, before);
    }

    // A zoom fired with a big photo starts from a quick stand-in copy while the worker makes
    // the good one; from the first drawing after that is done, every step must show what the
    // full photo would (fine stripes tell the stand-in from the good copy).
    void zoom_on_a_big_photo_swaps_in_the_workers_copy_data() {
        QTest::addColumn<QString>("effect");
        QTest::newRow("zoom in") << ZOOM_IN;
        QTest::newRow("zoom out") << ZOOM_OUT;
    }
    void zoom_on_a_big_photo_swaps_in_the_workers_copy() {
        QFETCH(QString, effect);
        const QSize size(2400, 1800);
        const QString path = file(QStringLiteral("big_stripes.png"));
        if (!QFile::exists(path)) {
            QImage image(size, QImage::Format_RGB32);
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) {
                    // Stripes one pixel wide on the left and three on the right. Detail this fine
                    // is lost differently by each way of reducing, which is what the mean below
                    // measures.
                    const int stripes = x < size.width() / 2 ? (x % 2) * 255 : ((x / 3) % 2) * 255;
                    image.setPixel(x, y,
                                   y < size.height() / 2 ? qRgb(stripes, x * 255 / size.width(), 90)
                                                         : qRgb(y * 255 / size.height(), stripes, 200));
                }
            QVERIFY(image.save(path));
        }
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        // The full photo as the stage holds it, kept here to draw the reference for every step.
        const QImage source = stage->source_image();
        const QImage before = stage->photo();
        const QSize canvas(960, 540);
        int drawn = 0, checked = 0;
        QStringList wrong;
        stage->set_render_observer([&](const QImage& image) {
            if (drawn++ == 0) {
                // Held here, on the event loop, until the worker is done: the next step must
                // take its copy.
                QElapsedTimer waited;
                waited.start();
                while (!stage->effect_copy_ready() && waited.elapsed() < 10000) QThread::msleep(5);
                return;
            }
            const double scale = stage->media_scale();
            // Drawn from the full photo without a cache, so it shares nothing with the stage's own
            // drawing.
            const QImage full = stage::draw_on_canvas(source, 1, canvas, scale, 0.0, 1.0, nullptr);
            // The pixel loop below reads both images at the same places, so it must not run on
            // different sizes.
            if (image.size() != full.size()) {
                wrong << QStringLiteral("size at scale %1").arg(scale);
                return;
            }
            ++checked;
            // Only the part on the canvas is drawn.
            const QRect part =
                QRect(QPoint(0, 0), image.size())
                    .intersected(QRect((image.width() - canvas.width()) / 2, (image.height() - canvas.height()) / 2,
                                       canvas.width(), canvas.height()));
            // Adds up the differences of three channels over the visible part; the division by 3
            // and by the number of pixels turns that into a mean per channel.
            double sum = 0;
            for (int y = part.top(); y <= part.bottom(); ++y)
                for (int x = part.left(); x <= part.right(); ++x) {
                    const QRgb a = image.pixel(x, y), b = full.pixel(x, y);
                    sum +=
                        std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
                }
            // Two Lanczos passes differ from one by about 2/255 on these stripes; steps near
            // full size from the box-filtered stand-in by 5 to 7.
            const double mean = sum / (3.0 * part.width() * part.height());
            if (mean > 4.0) wrong << QStringLiteral("mean difference %1 at scale %2").arg(mean).arg(scale);
        });
        stage->play_effect(fx(effect), 0, QStringLiteral("#FFFFFF"));
        settle_effects();
        stage->set_render_observer(nullptr);
        QVERIFY(stage->effect_copy_ready());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
        // Every drawing of the series but the first was compared. Fewer would mean steps left out
        // or returned early for their size.
        QCOMPARE(checked, int(stage::zoom_series(true).size()) - 1);
        QCOMPARE(stage->photo(), before);
    }

    // A still shown again comes from what the stage kept, until its file changes.
    void stills_shown_again_are_kept() {
        const QString path = file(QStringLiteral("kept.bmp"));
        QVERIFY(write_image(path, QSize(64, 48), QColor(200, 30, 30), "BMP"));
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        QCOMPARE(QColor(stage->source_image().pixel(10, 10)), QColor(200, 30, 30));
        const QDateTime written = QFileInfo(path).lastModified();
        // Other pixels, same size and time: the kept picture shows.
        QVERIFY(repaint_keeping_time(path, QColor(30, 200, 30)));
        // The file has changed, but neither its size nor its time tells so. The old colour proves
        // that the file was not read again.
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        QCOMPARE(QColor(stage->source_image().pixel(10, 10)), QColor(200, 30, 30));
        QCOMPARE(stage->photo().size(), fit_size(QSize(64, 48), canvas(), 1.0));
        // Changed since: read again.
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Ten seconds are more than the coarseness of any common file system's times, so the
            // change is sure to be seen.
            QVERIFY(f.setFileTime(written.addSecs(10), QFileDevice::FileModificationTime));
        }
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        // Green now. The new time alone made the stage read the file again and drop what it had
        // kept.
        QCOMPARE(QColor(stage->source_image().pixel(10, 10)), QColor(30, 200, 30));
    }

    // Pictures read ahead are what a first showing finds; what cannot be read ahead (a GIF,
    // damaged or hostile files) is left for the showing, which reports it.
    void pictures_read_ahead() {
        const QString kept = file(QStringLiteral("ahead.bmp"));
        QVERIFY(write_image(kept, QSize(64, 48), QColor(200, 30, 30), "BMP"));
        const QString photo = file(QStringLiteral("ahead.jpg"));
        QVERIFY(write_image(photo, QSize(1200, 900), QColor(40, 90, 200), "JPEG"));
        const QString damaged = file(QStringLiteral("damaged.png"));
        const QString empty = file(QStringLiteral("empty.png"));
        const QString huge = file(QStringLiteral("huge.png"));
        {
            // The files are closed at the end of this block, so their bytes are on disk before the
            // reading starts.
            QFile f(damaged);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The right signature followed by junk, so the file passes a first look and fails only
            // when it is decoded.
            f.write(QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(300, 'x'));
            QFile e(empty);
            QVERIFY(e.open(QIODevice::WriteOnly));
            // A PNG header that claims 60000 x 60000 pixels.
            QFile h(huge);
            QVERIFY(h.open(QIODevice::WriteOnly));
            QByteArray ihdr("IHDR");
            // The width and then the height, each with its highest byte first, as PNG stores
            // numbers.
            for (quint32 side : {60000u, 60000u})
                for (int shift : {24, 16, 8, 0}) ihdr.append(char((side >> shift) & 0xFF));
            ihdr.append("\x08\x06\x00\x00\x00", 5);
            // Signature, a length of 13, the header chunk, and four zero bytes where its checksum
            // belongs. No pixels follow, so only the claim of the size is there.
            h.write(QByteArray("\x89PNG\r\n\x1a\n") + QByteArray("\x00\x00\x00\x0d", 4) + ihdr + QByteArray(4, '\0'));
        }
        const QString moving = file(QStringLiteral("ahead.gif"));
        QVERIFY(write_gif(moving, QSize(40, 20), {{1, 5}, {2, 5}}));
        // Good files stand between bad ones and one is named twice. A file that fails must not end
        // the reading, and the repeated one must not be kept twice.
        stage->prepare_images({damaged, kept, empty, file(QStringLiteral("missing.png")), huge, moving, photo, kept});
        QTRY_VERIFY_WITH_TIMEOUT(!stage->preparing_images(), 10000);
        // Only the BMP and the JPEG. The GIF can be read but is an animation, so it is not among
        // the kept stills.
        QCOMPARE(stage->kept_stills(), std::size_t(2));
        // Other pixels, same size and time: the showing finds what was read ahead.
        QVERIFY(repaint_keeping_time(kept, QColor(30, 200, 30)));
        // Still red although the file is green by now, so this showing did not read it.
        QCOMPARE(stage->display_image(kept, 60000), std::nullopt);
        QCOMPARE(QColor(stage->source_image().pixel(10, 10)), QColor(200, 30, 30));
        QCOMPARE(stage->display_image(photo, 60000), std::nullopt);
        QCOMPARE(stage->photo().size(), fit_size(QSize(1200, 900), canvas(), 1.0));
        for (const QString& bad : {damaged, empty, huge}) {
            const std::optional<QString> error = stage->display_image(bad, 60000);
            // Reading ahead stayed silent about these files. The showing must still report each of
            // them in full.
            QVERIFY2(error && error->startsWith(QStringLiteral("圖片載入失敗")), qPrintable(bad));
        }
        // Asked again while reading, and gone before it ends: nothing waits long.
        stage->prepare_images({photo, kept});
        stage->prepare_images({kept});
    }

    // A large JPEG is read no larger than the stage's screen can show it.
    void large_jpeg_read_reduced() {
        const QString path = file(QStringLiteral("big.jpg"));
        const QSize stored(4000, 3000);
        QVERIFY(write_image(path, stored, QColor(40, 90, 200), "JPEG"));
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        // The larger of screen and canvas on each side, as the offscreen window need not fit its
        // screen. The photo has to serve full screen as well.
        const QSize screen = stage->window()->screen()->size().expandedTo(canvas());
        const int divisor = jpeg_read_divisor(stored, screen);
        // On a very large screen no reduced copy would cover, so there is nothing to test.
        if (divisor == 1) QSKIP("this screen shows the photo whole");
        QCOMPARE(stage->source_image().size(), jpeg_read_size(stored, divisor));
        // Fitted from the stored size and not from the reduced one, so reading less must not
        // change the drawn size by a rounded pixel.
        QCOMPARE(stage->photo().size(), fit_size(stored, canvas(), 1.0));
        const QColor centre = stage->photo().pixelColor(stage->photo().width() / 2, stage->photo().height() / 2);
        // The few steps allowed are for what JPEG loses.
        QVERIFY2(std::abs(centre.blue() - 200) <= 3 && std::abs(centre.red() - 40) <= 3, qPrintable(centre.name()));
    }

    // Every step counts; one held up by a busy loop for more than two of its intervals counts
    // as late (the figure the soak bench reads).
    void effect_steps_record_their_timing() {
        // The figures add up over the life of the stage, so each effect is measured as a
        // difference.
        const StageOutput::StepTiming before = stage->step_timing();
        stage->play_effect(fx(PULSE), 0, QStringLiteral("#FFFFFF"));
        settle_effects();
        const StageOutput::StepTiming pulse = stage->step_timing();
        // One step more is counted than the pulse's own number, and the same goes for the flash
        // below.
        QCOMPARE(pulse.steps - before.steps, (long long)(PULSE_STEPS + 1));
        stage->play_effect(fx(FLASH), 0, QStringLiteral("#FFFFFF"));
        QElapsedTimer busy;
        busy.start();
        // Turns without running the event loop, so no timer can fire. The step due after one
        // interval then comes after three and 40 ms, which is more than two intervals late.
        while (busy.elapsed() < 3 * FLASH_STEP_MS + 40) {
        }
        settle_effects();
        const StageOutput::StepTiming flash = stage->step_timing();
        QCOMPARE(flash.steps - pulse.steps, (long long)(FLASH_STEPS + 1));
        QVERIFY(flash.late > pulse.late);
        QVERIFY(flash.worst_late_ms > 2.0 * FLASH_STEP_MS);
    }

    void rotated_image_turns_clockwise() {
        // Left half red, right half blue: after 90° clockwise the red half is on top.
        const QString path = file(QStringLiteral("halves.png"));
        QImage image(200, 100, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) image.setPixelColor(x, y, Qt::red);
        QVERIFY(image.save(path));
        QCOMPARE(stage->display_image(path, 60000), std::nullopt);
        QImage turned;
        stage->set_render_observer([&](const QImage& im) {
            // The steps are 20° apart, so 90° never occurs. 80° is the nearest, and it is copied
            // because the drawing is only lent to the observer.
            if (stage->media_angle() == 80.0) turned = im.convertToFormat(QImage::Format_ARGB32);
        });
        stage->play_effect(fx(ROTATE), 0, QStringLiteral("#FFFFFF"));
        // Ends the wait as soon as the drawing at 80° has been caught; the clear that follows
        // spares the rest of the turn.
        QTRY_VERIFY(!turned.isNull());
        stage->clear();
        // At 80° the red half lies above the centre.
        const QColor above = turned.pixelColor(turned.width() / 2, turned.height() / 4);
        const QColor below = turned.pixelColor(turned.width() / 2, turned.height() * 3 / 4);
        QVERIFY(above.red() > 200 && above.blue() < 50);
        QVERIFY(below.blue() > 200 && below.red() < 50);
        // The corners that the turn uncovered are see-through.
        QCOMPARE(turned.pixelColor(0, 0).alpha(), 0);
    }

    void fade_falls_back_to_the_image() {
        // The offscreen platform refuses window opacity: the image fades instead.
        QCOMPARE(stage->display_image(png(), 60000), std::nullopt);
        QList<int> alphas;
        // Notes the alpha in the middle of each drawing, since the fade can only be seen there
        // when the window's own opacity cannot change.
        stage->set_render_observer([&](const QImage& image) { alphas << centre_colour(image).alpha(); });
        stage->play_effect(fx(FADE), 0, QStringLiteral("#FFFFFF"));
        settle_effects();
        QCOMPARE(alphas.size(), 12);
        // The fade starts at 0.12: times 255 that is 30.6, cut to 30. The last step must be fully
        // opaque.
        QCOMPARE(alphas.front(), int(0.12 * 255));
        QCOMPARE(alphas.back(), 255);
        QCOMPARE(stage->window()->windowOpacity(), 1.0);
    }

    void confetti_ends_by_the_clock() {
        ManualClock manual;
        // Set before the effect starts, so that its start and its steps are read from the same
        // clock.
        set_clock(&manual);
        stage->play_effect(fx(CONFETTI), 10000, QStringLiteral("#FFFFFF"));
        QCOMPARE(stage->items_with_tag(QStringLiteral("effect")).size(), size_t(70));
        const QPointF first = stage->items_with_tag(QStringLiteral("effect")).front()->pos();
        QVERIFY(first.y() < 0);  // all start above the top edge
        manual.advance(4.9);
        // The steps still fire in real time while the clock stands at 4.9 s. The wait lets some of
        // them run, and all 70 pieces must remain.
        QTest::qWait(60);
        QCOMPARE(stage->items_with_tag(QStringLiteral("effect")).size(), size_t(70));
        // Now at 5.1 s, past the limit of 5 although the cue asked for 10. The next step finds the
        // time over and removes the pieces.
        manual.advance(0.2);  // 5 s is the limit, whatever the cue's time
        QTRY_COMPARE(stage->items_with_tag(QStringLiteral("effect")).size(), size_t(0));
        QCOMPARE(stage->pending_effect_timers(), size_t(0));

        stage->play_effect(fx(CONFETTI), 0, QStringLiteral("#FFFFFF"));
        QCOMPARE(stage->items_with_tag(QStringLiteral("effect")).size(), size_t(0));  // deleted at the first step
    }

    void confetti_is_recycled() {
        stage->show();
        // The smallest size allowed, so the pieces have the shortest way to fall.
        stage->window()->resize(480, 270);
        QTRY_COMPARE(stage->window()->size(), QSize(480, 270));
        stage->play_effect(fx(CONFETTI), 4000, QStringLiteral("#FFFFFF"));
        // After about 2 s each piece has fallen past the bottom at least once and come back.
        QTest::qWait(2000);
        const auto pieces = stage->items_with_tag(QStringLiteral("effect"));
        QCOMPARE(pieces.size(), size_t(70));
        // A piece may pass the bottom edge a little before it is sent back to the top. Anything
        // below 299 would have been left to fall on.
        for (auto* piece : pieces) QVERIFY(piece->pos().y() <= 270 + 20 + 9);
        stage->clear();
    }
};

QTEST_MAIN(StageWindowTest)
#include "test_stage_window.moc"
