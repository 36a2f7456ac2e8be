// What a drop of files and folders holds: pictures and sounds by extension, the rest listed,
// folders searched in order within bounds, and hostile trees (links in loops, a pipe named
// like a sound, thousands of files, deep nesting, what the user may not read).
#include "show/media_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumetta;
namespace fs = std::filesystem;

namespace {

// A tree made from lines: "f:path" a file, "d:path" a folder, "l:path=target" a link,
// "p:path" a named pipe.
bool make_tree(const QString& root, const QStringList& layout) {
    // Lines are carried out in order and the first failure returns false, leaving what was made
    // before it in place. Callers wrap the call in QVERIFY, so a half-made tree ends the test and
    // is not searched.
    for (const QString& line : layout) {
        const QString kind = line.left(2), rest = line.mid(2);
        // The path ends at the first "=", so "l:pic.png=real.dat" makes pic.png with the target
        // real.dat. A file name holding "=" cannot be written in a layout.
        const QString path = root + "/" + rest.section('=', 0, 0);
        // Parent folders are made here, which is why a layout can say "f:music/sub/1.wav" without
        // a "d:" line for music or sub.
        QDir().mkpath(QFileInfo(path).path());
        if (kind == "f:") {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly)) return false;
            f.write("x");
        } else if (kind == "d:") {
            if (!QDir().mkpath(path)) return false;
        } else if (kind == "l:") {
            // The target is stored as written and resolved from the folder holding the link:
            // "l:top/again=." leads to top itself and "l:top/parent=.." to the root. symlink does
            // not ask whether the target exists, so broken links and cycles can be made too.
            if (::symlink(rest.section('=', 1).toUtf8().constData(), path.toUtf8().constData()) != 0) return false;
        } else if (kind == "p:") {
            // mkfifo only creates the name. Nothing is opened here, so making the tree cannot
            // block.
            if (::mkfifo(path.toUtf8().constData(), 0644) != 0) return false;
        } else {
            // An unknown kind is an error, so a mistyped layout line fails the test and does not
            // quietly give a smaller tree.
            return false;
        }
    }
    return true;
}

// Takes the temporary folder's random name out of a path so that results can be compared with
// fixed lists. The path is shortened as text and links in it are not resolved, so a picture
// reached through a link keeps the link's name.
QString relative(const QString& root, const fs::path& path) {
    return QDir(root).relativeFilePath(QString::fromStdString(path.string()));
}

// Puts kind, path and order into one list of text, such as "image:a.png", so a single QCOMPARE
// checks the three together and prints them when they differ.
QStringList media_of(const QString& root, const DroppedFiles& found) {
    QStringList out;
    for (const MediaFile& m : found.media)
        out << (m.kind == MediaKind::image ? "image:" : "sound:") + relative(root, m.path);
    return out;
}

QStringList skipped_of(const QString& root, const DroppedFiles& found) {
    QStringList out;
    for (const SkippedPath& s : found.skipped) {
        // Only two reasons are tested by name; whatever else SkipReason holds comes out as
        // "deep:". A new reason needs its own branch here or it will be shown under the wrong
        // word.
        const char* why = s.why == SkipReason::other_type   ? "other:"
                          : s.why == SkipReason::unreadable ? "unreadable:"
                                                            : "deep:";
        out << why + relative(root, s.path);
    }
    return out;
}

// An empty name gives the root itself, without a slash at its end.
std::vector<fs::path> paths_in(const QString& root, const QStringList& names) {
    std::vector<fs::path> out;
    for (const QString& name : names)
        out.push_back(fs::path((name.isEmpty() ? root : root + "/" + name).toStdString()));
    return out;
}

}  // namespace

// Slots ending in _data fill the table for the slot of the same name without the ending. The slots
// that need files build their own QTemporaryDir, so trees do not mix and are removed when the slot
// returns.
class TestMediaFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void kinds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");  // 0 image, 1 sound, -1 neither
        // Only the last extension counts, in either letter case: "x.y.gif" is a picture because of
        // ".gif".
        for (const char* n : {"a.png", "a.jpg", "a.jpeg", "a.gif", "a.webp", "a.bmp", "A.PNG", "圖.JpEg", "x.y.gif"})
            QTest::newRow(n) << n << 0;
        for (const char* n : {"a.wav", "a.mp3", "a.wma", "a.m4a", "a.aac", "B.MP3", "聲音.Wav"})
            QTest::newRow(n) << n << 1;
        // Near misses. ".png" is a hidden name without an extension to std::filesystem,
        // "a.png.txt" ends in the wrong one, and full-width letters are not folded to plain ones
        // here, unlike in the cue search.
        for (const char* n : {"a.txt", "a.mp4", "a", ".png", "a.png.txt", "a.pngx", "a.", "a.ｐｎｇ", "png"})
            QTest::newRow(n) << n << -1;
    }
    void kinds() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        // No file is made for these names, so the kind has to come from the name alone.
        const std::optional<MediaKind> got = media_kind_of(fs::path(name.toStdString()));
        // The table's numbers are the enum's values, so image must stay 0 and sound 1 in
        // MediaKind.
        QCOMPARE(got ? static_cast<int>(*got) : -1, kind);
    }

    // The file choosers of the cue editor offer the same lists.
    void chooser_patterns_follow_the_lists() {
        // The whole text is compared, so the order of the extensions and the single blanks between
        // them count as well.
        QCOMPARE(chooser_patterns(MediaKind::image), QString("*.png *.jpg *.jpeg *.gif *.webp *.bmp"));
        QCOMPARE(chooser_patterns(MediaKind::sound), QString("*.wav *.mp3 *.wma *.m4a *.aac"));
    }

    void classify_data() {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QStringList>("dropped");  // "" is the tree's root
        QTest::addColumn<QStringList>("media");
        QTest::addColumn<QStringList>("skipped");
        // Pictures and sounds share one list in the order dropped. The text file between them goes
        // to the other list and leaves no gap.
        QTest::newRow("files in the order dropped")
            << QStringList{"f:b.MP3", "f:a.png", "f:notes.txt", "f:c.webp"}
            << QStringList{"b.MP3", "notes.txt", "a.png", "c.webp"}
            << QStringList{"sound:b.MP3", "image:a.png", "image:c.webp"} << QStringList{"other:notes.txt"};
        // Natural order puts 2.mp3 before 10.mp3, where plain text order would do the reverse. The
        // hidden file and the .git folder appear in neither list: passed over is not the same as
        // skipped.
        QTest::newRow("a folder: names in natural order, hidden ones passed over, subfolders searched")
            << QStringList{"f:music/10.mp3",     "f:music/2.mp3",     "f:music/.hidden.mp3",
                           "f:music/readme.txt", "f:music/sub/1.wav", "f:music/.git/x.png"}
            << QStringList{"music"} << QStringList{"sound:music/2.mp3", "sound:music/10.mp3", "sound:music/sub/1.wav"}
            << QStringList{"other:music/readme.txt"};
        QTest::newRow("a hidden file dropped on purpose is looked at")
            << QStringList{"f:.png", "f:.intro.wav"} << QStringList{".png", ".intro.wav"}
            << QStringList{"sound:.intro.wav"} << QStringList{"other:.png"};
        // The second meeting with a.png, through the root, adds nothing to the media and is not
        // reported as skipped either.
        QTest::newRow("a file dropped with its folder is taken once")
            << QStringList{"f:a.png"} << QStringList{"a.png", ""} << QStringList{"image:a.png"} << QStringList{};
        QTest::newRow("a link to a file counts by its own name")
            << QStringList{"f:real.dat", "l:pic.png=real.dat"} << QStringList{"pic.png"} << QStringList{"image:pic.png"}
            << QStringList{};
        // again, parent and zz lead back to top by three ways, so a.png could be reached under
        // many names. One result under its plain path, with nothing skipped, shows that a folder
        // already searched is recognised behind its links.
        QTest::newRow("links back up the tree are searched once")
            << QStringList{"f:top/a.png", "l:top/again=.", "l:top/parent=..", "l:top/zz=../top"} << QStringList{"top"}
            << QStringList{"image:top/a.png"} << QStringList{};
        // These names carry picture or sound extensions but lead to no file, so the reason is
        // "unreadable" and not "other".
        QTest::newRow("a cycle of links, a broken link, a missing path")
            << QStringList{"l:x.png=y.png", "l:y.png=x.png", "l:gone.wav=nowhere.wav"}
            << QStringList{"x.png", "gone.wav", "never.png"} << QStringList{}
            << QStringList{"unreadable:x.png", "unreadable:gone.wav", "unreadable:never.png"};
        // Opening a pipe for reading would wait for a writer for ever.
        QTest::newRow("a pipe named like a sound is never opened")
            << QStringList{"p:pipe.wav", "f:in/ok.aac", "p:in/fifo.mp3"} << QStringList{"pipe.wav", "in"}
            << QStringList{"sound:in/ok.aac"} << QStringList{"other:pipe.wav", "other:in/fifo.mp3"};
        QTest::newRow("an empty folder") << QStringList{"d:empty"} << QStringList{"empty"} << QStringList{}
                                         << QStringList{};
    }
    void classify() {
        QFETCH(QStringList, layout);
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, media);
        QFETCH(QStringList, skipped);
        QTemporaryDir dir;
        QVERIFY(make_tree(dir.path(), layout));
        const DroppedFiles found = classify_dropped_paths(paths_in(dir.path(), dropped));
        QCOMPARE(media_of(dir.path(), found), media);
        QCOMPARE(skipped_of(dir.path(), found), skipped);
        // Count and list agree only because these trees are small. The list is cut at max_listed
        // while the count goes on, as the flood of paths further down shows.
        QCOMPARE(found.skipped_count, std::size_t(skipped.size()));
        QVERIFY(!found.truncated);
    }

    // 10,000 sounds in one folder: the first 1,000 by name are taken, and the drop says there
    // was more.
    void ten_thousand_files() {
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/many");
        for (int i = 1; i <= 10000; ++i) {
            QFile f(dir.path() + QString("/many/n%1.wav").arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const DroppedFiles found = classify_dropped_paths(paths_in(dir.path(), {"many"}));
        QCOMPARE(found.media.size(), DROP_LIMITS.max_files);
        QCOMPARE(relative(dir.path(), found.media.front().path), QString("many/n1.wav"));
        // n1000 as the last one proves natural order again: by plain text n10000 would come before
        // n2, and the thousandth name would be another.
        QCOMPARE(relative(dir.path(), found.media.back().path), QString("many/n1000.wav"));
        QVERIFY(found.truncated);
        // Files beyond the bound are told by truncated alone and are not counted as skipped.
        QVERIFY(found.skipped.empty());

        // Names looked at are bounded too, and so is the list of what was skipped.
        for (int i = 1; i <= 3000; ++i) {
            QFile f(dir.path() + QString("/many/t%1.txt").arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        DropLimits limits;
        limits.max_entries = 2500;
        // Raised above max_entries so that the bound on names looked at is the one reached first.
        limits.max_files = 5000;
        const DroppedFiles bounded = classify_dropped_paths(paths_in(dir.path(), {"many"}), limits);
        QVERIFY(bounded.truncated);
        // The dropped folder uses up one of the 2500 entries, which leaves 2499 for its contents.
        // Only the sum is checked, not how many of them are sounds and how many texts.
        QCOMPARE(bounded.media.size() + bounded.skipped_count, std::size_t(2499));  // the folder was the first
        // Many dropped paths at once: no more than the bound is looked at.
        std::vector<fs::path> lots(50000, fs::path((dir.path() + "/many/t1.txt").toStdString()));
        // The same unusable path is counted again each time it is dropped; only a file already
        // taken as media passes silently.
        const DroppedFiles flood = classify_dropped_paths(lots);
        QVERIFY(flood.truncated);
        QCOMPARE(flood.skipped_count, DROP_LIMITS.max_entries);
        QCOMPARE(flood.skipped.size(), DROP_LIMITS.max_listed);
    }

    // Forty folders deep: pictures down to max_depth levels below the dropped folder, and
    // the first folder below that listed once.
    void deep_nesting() {
        QTemporaryDir dir;
        QStringList layout;
        QString rel = "top";
        // Level 0 is top/p0.png and level n lies n folders named "d" below top. The forty levels
        // must stay more than max_depth + 1, or nothing would be too deep.
        for (int level = 0; level < 40; ++level) {
            layout << QString("f:%1/p%2.png").arg(rel).arg(level);
            rel += "/d";
        }
        QVERIFY(make_tree(dir.path(), layout));
        const DroppedFiles found = classify_dropped_paths(paths_in(dir.path(), {"top"}));
        // Levels 0 to max_depth are taken, hence the + 1. With a max_depth of 3 that would be p0
        // to p3, and top/d/d/d/d would be the folder listed as too deep.
        QCOMPARE(found.media.size(), std::size_t(DROP_LIMITS.max_depth + 1));
        // Folders below the one listed are not reached, so they add nothing to the count.
        QCOMPARE(found.skipped_count, std::size_t(1));
        QCOMPARE(found.skipped.front().why, SkipReason::too_deep);
        QCOMPARE(relative(dir.path(), found.skipped.front().path),
                 "top" + QString("/d").repeated(DROP_LIMITS.max_depth + 1));
        DropLimits own_files_only;
        own_files_only.max_depth = 0;
        QCOMPARE(classify_dropped_paths(paths_in(dir.path(), {"top"}), own_files_only).media.size(), std::size_t(1));
    }

    // A folder and a picture the user may not read are listed as such; the rest is taken.
    // As root everything is readable, so the search runs in a child that has become nobody.
    void unreadable() {
        QTemporaryDir dir;
        QVERIFY(make_tree(dir.path(), {"f:ok.png", "f:secret.png", "f:locked/inside.wav"}));
        // The temporary folder is made for its owner only. Another user needs these rights to pass
        // into it, or the child below could not reach even ok.png.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther);
        QVERIFY(::chmod((dir.path() + "/secret.png").toUtf8().constData(), 0) == 0);
        QVERIFY(::chmod((dir.path() + "/locked").toUtf8().constData(), 0) == 0);
        const std::vector<fs::path> dropped = paths_in(dir.path(), {"ok.png", "secret.png", "locked"});
        QStringList media, skipped;
        if (::geteuid() != 0) {
            const DroppedFiles found = classify_dropped_paths(dropped);
            media = media_of(dir.path(), found);
            skipped = skipped_of(dir.path(), found);
        } else {
            // After fork the child has its own copy of memory, so lists it fills are not seen by
            // the parent. The pipe carries its findings back as text.
            int pipe_ends[2];
            QVERIFY(::pipe(pipe_ends) == 0);
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            // The child must leave through _exit. Returning from here would run the rest of the
            // test and its destructors a second time.
            if (child == 0) {
                ::close(pipe_ends[0]);
                std::string out;
                // The group is given up before the user, because a process that is no longer root
                // may not change its group. The access check covers a temporary folder that lies
                // under one closed to this user.
                if (::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                    ::access(dir.path().toUtf8().constData(), X_OK) == 0) {
                    const DroppedFiles found = classify_dropped_paths(dropped);
                    // One line for each find: a letter for the result, then the file name, such as
                    // "mok.png" or "usecret.png".
                    for (const MediaFile& m : found.media) out += "m" + m.path.filename().string() + "\n";
                    for (const SkippedPath& s : found.skipped)
                        out += (s.why == SkipReason::unreadable ? "u" : "o") + s.path.filename().string() + "\n";
                } else {
                    out = "cannot\n";
                }
                [[maybe_unused]] const auto written = ::write(pipe_ends[1], out.data(), out.size());
                ::_exit(0);
            }
            ::close(pipe_ends[1]);
            ::fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
            QByteArray answer;
            QElapsedTimer waited;
            waited.start();
            int status = 0;
            bool ended = false;
            // The read end does not block, so the loop comes round to check the time even when the
            // child writes nothing, and a search that hangs ends the test after 20 seconds.
            while (waited.elapsed() < 20000) {
                char buffer[512];
                const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
                if (n > 0) answer.append(buffer, n);
                // A child can be waited for once only; ended keeps waitpid from being called again
                // after it has succeeded.
                if (!ended && ::waitpid(child, &status, WNOHANG) == child) ended = true;
                if (ended && n <= 0) break;
                if (n <= 0) QThread::msleep(5);
            }
            ::close(pipe_ends[0]);
            // The child is killed and collected before QFAIL, since QFAIL returns from the slot at
            // once.
            if (!ended) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                QFAIL("the search as nobody did not end");
            }
            if (answer == "cannot\n") QSKIP("no user without rights to become here");
            for (const QByteArray& line : answer.split('\n')) {
                // The text ends with a line break, so the split leaves an empty last piece, on
                // which line[0] below would have nothing to read.
                if (line.isEmpty()) continue;
                const QString name = QString::fromUtf8(line.mid(1));
                // Sounds are not told apart in the child's text. If inside.wav were found it would
                // read "image:inside.wav", which still fails the comparison below.
                if (line[0] == 'm')
                    media << "image:" + name;
                else
                    skipped << QString(line[0] == 'u' ? "unreadable:" : "other:") + name;
            }
        }
        QCOMPARE(media, QStringList{"image:ok.png"});
        // The closed folder is listed itself, in the order dropped; what it holds is not known and
        // not named.
        QCOMPARE(skipped, (QStringList{"unreadable:secret.png", "unreadable:locked"}));
        ::chmod((dir.path() + "/locked").toUtf8().constData(), 0755);
    }
};

// Starts a QCoreApplication without a window system, so the test runs where there is no display.
QTEST_GUILESS_MAIN(TestMediaFiles)
#include "test_media_files.moc"
