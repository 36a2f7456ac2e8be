// The Debian package as a user gets it: built from this build and checked by lintian, unpacked
// into a folder of its own, its desktop files checked by the desktop's own validators, and the
// unpacked program started under X with a fresh data folder, far from the source tree and the
// build folder.
#include "program_runner.h"
#include "x_server.h"
#include "x_windows.h"

#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// A tool run to its end, with what it wrote to either channel in out.
Finished run(const QString& program, const QStringList& arguments, const QString& folder = {}, int timeout_ms = 60000) {
    Finished done = ProgramRunner::run_to_end(program, arguments, QProcessEnvironment::systemEnvironment(), folder,
                                              timeout_ms, QProcess::MergedChannels);
    done.out += done.err;
    return done;
}

// One key of a desktop entry's main group (no localisation suffix).
QString desktop_value(const QByteArray& entry, const QString& key) {
    const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(key)),
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(entry.left(entry.indexOf("\n[Desktop Action")))).captured(1);
}

// The text of a top-level element of AppStream metadata.
QString element_text(const QByteArray& metadata, const QString& name) {
    const QRegularExpression element(QStringLiteral("<%1>([^<]*)</%1>").arg(name));
    return element.match(QString::fromUtf8(metadata)).captured(1);
}

// A paragraph of a Debian copyright file: its fields, a continued value's lines joined by line
// feeds with the lone "." lines empty.
using Paragraph = QMap<QString, QString>;

QList<Paragraph> dep5_paragraphs(const QByteArray& file) {
    QList<Paragraph> paragraphs;
    QString field;
    for (const QString& line : QString::fromUtf8(file).split('\n')) {
        if (line.trimmed().isEmpty()) {
            field.clear();
            continue;
        }
        if (field.isEmpty()) paragraphs.append(Paragraph());
        Paragraph& p = paragraphs.last();
        if (line.startsWith(' ') || line.startsWith('\t')) {
            if (field.isEmpty()) return {};  // a continuation with no field before it
            const QString more = line.trimmed();
            p[field] += '\n' + (more == "." ? QString() : more);
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return {};
        field = line.left(colon);
        if (p.contains(field)) return {};  // a field twice in one paragraph
        p.insert(field, line.mid(colon + 1).trimmed());
    }
    return paragraphs;
}

QByteArray window_class(Display* d, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return {};
    const QByteArray name = QByteArray(hint.res_name) + '/' + hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

bool lintian_installed() { return !QStandardPaths::findExecutable("lintian").isEmpty(); }

bool has_icon(Display* d, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 4, False, XA_CARDINAL, &type,
                                          &format, &count, &after, &data) == Success &&
                       data && count == 4;
    if (data) XFree(data);
    return found;
}

}  // namespace

class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QString deb;
    QString root;  // where the package is unpacked: its /usr is root + "/usr"

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(work.isValid());
        const Finished arch = run("dpkg", {"--print-architecture"});
        QCOMPARE(arch.code, 0);
        const Finished made =
            run(CPACK_COMMAND, {"-B", work.path() + "/out"}, qEnvironmentVariable("LUMETTA_BUILD_DIR"), 240000);
        QVERIFY2(made.code == 0, made.out.constData());
        deb = work.path() + "/out/lumetta_" LUMETTA_VERSION "_" + QString::fromUtf8(arch.out.trimmed()) + ".deb";
        QVERIFY2(QFile::exists(deb), made.out.constData());
        root = work.path() + "/root";
        const Finished unpacked = run("dpkg-deb", {"-x", deb, root});
        QVERIFY2(unpacked.code == 0, unpacked.out.constData());
    }

    void control_fields() {
        const Finished fields = run("dpkg-deb", {"-f", deb, "Package", "Version", "Depends"});
        QVERIFY2(fields.code == 0, fields.out.constData());
        QVERIFY2(fields.out.contains("Package: lumetta\n"), fields.out.constData());
        QVERIFY2(fields.out.contains("Version: " LUMETTA_VERSION "\n"), fields.out.constData());
        // Computed from the libraries the programs link, plus what is only loaded at run time.
        for (const char* dependency : {"libqt6widgets6", "libvips42", "libsdl2-2.0-0", "libavcodec", "qt6-qpa-plugins",
                                       "fonts-noto-cjk", "fonts-noto-color-emoji"})
            QVERIFY2(fields.out.contains(dependency), fields.out.constData());
        // Every dependency can be met here: apt would install it (again, where it already is).
        const Finished simulated =
            run("apt-get", {"install", "--simulate", "--reinstall", "--no-install-recommends", deb});
        QVERIFY2(simulated.code == 0 && simulated.out.contains("Inst lumetta "), simulated.out.constData());
    }

    void desktop_entry() {
        const QString path = root + "/usr/share/applications/app.lumetta.Lumetta.desktop";
        const Finished valid = run("desktop-file-validate", {path});
        QVERIFY2(valid.code == 0 && !valid.out.contains("error") && !valid.out.contains("warning"),
                 valid.out.constData());
        const QByteArray entry = ProgramRunner::read(path);
        QCOMPARE(desktop_value(entry, "Name"), QStringLiteral("Lumetta"));
        QCOMPARE(desktop_value(entry, "Exec"), QStringLiteral("lumetta"));
        QCOMPARE(desktop_value(entry, "Categories"), QStringLiteral("AudioVideo;"));
        QCOMPARE(desktop_value(entry, "StartupWMClass"), QStringLiteral("Lumetta"));
        QVERIFY(!desktop_value(entry, "Comment").isEmpty());
        QVERIFY(!desktop_value(entry, "Comment[zh_TW]").isEmpty());
        // The command it runs is in the package.
        QVERIFY(QFileInfo(root + "/usr/bin/lumetta").isExecutable());
        QCOMPARE(desktop_value(entry, "Icon"), QStringLiteral("lumetta"));
    }

    void appstream_metadata() {
        const QString path = root + "/usr/share/metainfo/app.lumetta.Lumetta.metainfo.xml";
        const Finished valid = run("appstreamcli", {"validate", "--no-net", path});
        QVERIFY2(valid.code == 0, valid.out.constData());
        // The whole tree: the entry it launches and the icon are where the metadata says.
        const Finished tree = run("appstreamcli", {"validate-tree", "--no-net", root});
        QVERIFY2(tree.code == 0, tree.out.constData());
        const QByteArray metadata = ProgramRunner::read(path);
        QVERIFY(metadata.contains("<release version=\"" LUMETTA_VERSION "\""));
        QVERIFY(metadata.contains("<launchable type=\"desktop-id\">app.lumetta.Lumetta.desktop</launchable>"));
        // The validator has judged both licences: SPDX names, the metadata's one permissive.
        QCOMPARE(element_text(metadata, "metadata_license"), QStringLiteral("CC0-1.0"));
        QCOMPARE(element_text(metadata, "project_license"), QStringLiteral("GPL-3.0-or-later"));
    }

    // Debian's machine-readable form: a header naming the format, then every file covered by a
    // paragraph with its copyright and licence, and the text of every licence named.
    void copyright_file() {
        // In the package as it is, plain and readable by all, as Debian keeps it.
        const Finished listing = run("dpkg-deb", {"-c", deb});
        static const QRegularExpression entry(
            QStringLiteral("^-rw-r--r-- root/root .* \\./usr/share/doc/lumetta/copyright$"),
            QRegularExpression::MultilineOption);
        QVERIFY2(entry.match(QString::fromUtf8(listing.out)).hasMatch(), listing.out.constData());
        const QString path = root + "/usr/share/doc/lumetta/copyright";
        const QList<Paragraph> paragraphs = dep5_paragraphs(ProgramRunner::read(path));
        QVERIFY(paragraphs.size() >= 2);
        QCOMPARE(paragraphs.first().value("Format"),
                 QStringLiteral("https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
        QCOMPARE(paragraphs.first().value("Upstream-Name"), QStringLiteral("Lumetta"));
        QMap<QString, QString> texts;  // a licence's short name -> its text
        QStringList named;
        QString everything;
        for (const Paragraph& p : paragraphs.mid(1)) {
            const QString licence = p.value("License");
            QVERIFY2(!licence.isEmpty(), qPrintable(p.keys().join(' ')));
            const QString name = licence.section('\n', 0, 0);
            const QString text = licence.section('\n', 1);
            if (!p.contains("Files")) {
                QVERIFY2(!text.isEmpty(), qPrintable(name));  // a stand-alone licence has its text
                texts.insert(name, text);
                continue;
            }
            QVERIFY2(!p.value("Copyright").isEmpty(), qPrintable(p.value("Files")));
            named << name;
            if (!text.isEmpty()) texts.insert(name, text);
            if (p.value("Files") == "*") everything = name;
        }
        QCOMPARE(everything, QStringLiteral("GPL-3.0-or-later"));
        for (const QString& name : named) QVERIFY2(texts.contains(name), qPrintable(name));
        // The full text is referred to where every Debian system keeps it.
        QVERIFY(texts.value("GPL-3.0-or-later").contains("/usr/share/common-licenses/GPL-3"));
        QVERIFY(texts.value("GPL-3.0-or-later").contains("either version 3 of the License, or"));
    }

    // Debian's own checker finds nothing it calls an error in the package.
    void lintian_finds_no_error() {
        if (!lintian_installed()) QSKIP("lintian is not installed: the package was not checked by it");
        const Finished checked = run("lintian", {"--tag-display-limit", "0", deb}, {}, 240000);
        static const QRegularExpression error(QStringLiteral("^E:"), QRegularExpression::MultilineOption);
        // 1 is lintian's own failure, 2 a tag at its fail-on level (errors, by default).
        QVERIFY2(checked.code == 0 && !error.match(QString::fromUtf8(checked.out)).hasMatch(), checked.out.constData());
    }

    // The manual page renders without complaint and tells of every option the program knows.
    void manual_page() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("MANWIDTH", "80");
        const Finished man = ProgramRunner::run_to_end(
            "man", {"--warnings", "-l", root + "/usr/share/man/man1/lumetta.1.gz"}, env, {}, 30000);
        const QByteArray page = man.out;
        QVERIFY2(man.code == 0 && man.err.isEmpty(), (page + man.err).constData());
        QVERIFY(page.contains("Lumetta " LUMETTA_VERSION));
        const Finished help = run(root + "/usr/bin/lumetta", {"--help"});
        static const QRegularExpression option(QStringLiteral("--[a-z-]+"));
        int options = 0;
        for (const QRegularExpressionMatch& found : option.globalMatch(QString::fromUtf8(help.out))) {
            ++options;
            QVERIFY2(page.contains(found.captured().toUtf8()), qPrintable(found.captured()));
        }
        QVERIFY(options >= 8);
    }

    // The package's changelog names this version, as dpkg and apt show it.
    void changelog() {
        const Finished text = run("gzip", {"-dc", root + "/usr/share/doc/lumetta/changelog.gz"});
        QCOMPARE(text.code, 0);
        QVERIFY2(text.out.startsWith("lumetta (" LUMETTA_VERSION ") "), text.out.constData());
    }

    void icon_sizes_data() {
        QTest::addColumn<int>("size");
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) QTest::addRow("%dx%d", size, size) << size;
    }
    void icon_sizes() {
        QFETCH(int, size);
        const QImage icon(root + QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/lumetta.png").arg(size));
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
        // The badge fills the middle; the rounded corners are see-through.
        QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        QVERIFY(QFile::exists(root + "/usr/share/icons/hicolor/scalable/apps/lumetta.svg"));
    }

    void unpacked_program_runs() {
        const Finished version = run(root + "/usr/bin/lumetta", {"--version"});
        QCOMPARE(version.out, QByteArray("Lumetta " LUMETTA_VERSION "\nLicense GPL-3.0-or-later\n"));

        if (!lumetta::testing::x_server_answers()) QSKIP("needs an X server");
        const DisplayHandle display = open_display();
        Display* d = display.get();
        QVERIFY(d);
        ProgramRunner runner;
        QProcess program;
        KillOnExit guard{program};
        // Nothing of the build may help it: not the folder it is started in, not our variables.
        program.setWorkingDirectory(work.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("LUMETTA_BUILD_DIR");
        env.remove("LUMETTA_SOURCE_DIR");
        program.setProcessEnvironment(env);
        runner.start(program, "xcb", root + "/usr/bin/lumetta");
        if (QTest::currentTestFailed()) return;

        QTRY_COMPARE_WITH_TIMEOUT(viewable_titled(d, "Lumetta").size(), 1, 30000);
        const Window window = viewable_titled(d, "Lumetta").first();
        // The desktop matches the window to its entry by class, and shows the program's icon.
        QCOMPARE(window_class(d, window), QByteArray("lumetta/Lumetta"));
        QVERIFY(has_icon(d, window));
        // The command became the full program from the package's libexec folder.
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(program.processId())).canonicalFilePath(),
                 QFileInfo(root + "/usr/libexec/lumetta/lumetta-app").canonicalFilePath());

        // The media module comes from beside it, loaded ahead just after start-up.
        const QString module = QFileInfo(root + "/usr/libexec/lumetta/lumetta-media.so").canonicalFilePath();
        QVERIFY(!module.isEmpty());
        const auto maps = [&program] {
            QFile file(QStringLiteral("/proc/%1/maps").arg(program.processId()));
            return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(maps().contains(module), 30000);

        QVERIFY(ProgramRunner::end(program));
        QVERIFY(QFile::exists(runner.config()));
    }
};

// What needs neither lintian nor an X server runs anyway (and may fail); without either the run
// counts as skipped.
int main(int argc, char* argv[]) {
    QTEST_QAPP_SETUP(QCoreApplication)
    TestPackage tc;
    QTEST_SET_MAIN_SOURCE_PATH
    const int failed = QTest::qExec(&tc, argc, argv);
    if (failed) return failed;
    if (!lintian_installed())
        return lumetta::testing::skip_run("lintian is not installed: the package was not checked");
    if (!lumetta::testing::x_server_answers())
        return lumetta::testing::skip_run("no X server at DISPLAY: the display part did not run");
    return 0;
}
#include "test_package.moc"
