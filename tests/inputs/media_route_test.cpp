// The media routes of the control service over real loopback HTTP: only the file a cue
// names, of the kind its content shows, in the part a Range asks for; hostile ids, ranges
// and files. Also the content signatures and the range rules on their own.
#include "inputs/media_route.h"
#include "inputs/remote_control_server.h"
#include "inputs/stage_page.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

using lumetta::ByteRange;
using lumetta::MediaSlot;
using lumetta::RangeChoice;
using lumetta::RemoteControlServer;

namespace {

// Made of characters that need no escaping in a query, so with_token() can append it as it stands.
const QString TOKEN = QStringLiteral("MediaToken-1234_");
constexpr int WAIT_MS = 10000;

// One parsed HTTP answer. Header names are matched without regard to case, as HTTP requires, and
// the first match counts.
struct Reply {
    int status = 0;  // 0: no answer
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        // An absent header reads as an empty array. That lets a test compare it with an empty
        // expectation, and makes a missing Content-Length count as a body of 0 bytes.
        return {};
    }
    bool has(const QByteArray& name) const {
        return std::any_of(headers.begin(), headers.end(),
                           [&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    }
};

// One answer, its body as long as Content-Length says (bounded wait).
Reply read_reply(QTcpSocket& socket) {
    Reply reply;
    // One deadline covers the header and the body together, so a whole answer has 10 seconds, not
    // each wait.
    QDeadlineTimer deadline(WAIT_MS);
    // Waits in slices of 50 ms until ready() holds. It gives up when the time is over or the
    // connection has ended, and then asks ready() once more, because the last bytes may have come
    // together with the end.
    auto wait_for = [&](auto ready) {
        while (!ready() && !deadline.hasExpired())
            if (!socket.waitForReadyRead(50) && socket.state() != QAbstractSocket::ConnectedState) break;
        return ready();
    };
    QList<QByteArray> lines;
    while (wait_for([&] { return socket.canReadLine(); })) {
        const QByteArray line = socket.readLine().trimmed();
        // The blank line that ends an HTTP header is empty once its line break is trimmed off.
        if (line.isEmpty()) break;
        lines << line;
    }
    if (lines.isEmpty()) return reply;
    // "HTTP/1.1 206 Partial Content" cut at blanks has "206" as piece 1. A status line without a
    // second piece gives 0, the same as no answer.
    reply.status = lines[0].split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // The first colon separates name and value; later ones, as in the time of a Date header,
        // belong to the value.
        const qsizetype colon = lines[i].indexOf(':');
        reply.headers.append({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
    }
    const qint64 length = reply.header("Content-Length").toLongLong();
    // Waits for the full length before reading, and then reads just that much. Bytes of a
    // following pipelined answer stay in the socket for the next call.
    wait_for([&] { return socket.bytesAvailable() >= length; });
    reply.body = socket.read(length);
    return reply;
}

// Anything in extra must be whole header lines, each with its own line break at the end, because
// the blank line that closes the header is added straight after it.
QByteArray get(const QByteArray& target, const QByteArray& extra = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

// Uses a fresh connection, which ends when the socket goes out of scope. The blocking waits do not
// run this thread's event loop, so the server has to answer without its help. A failed connection
// shows as status 0.
Reply exchange(int port, const QByteArray& raw) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!socket.waitForConnected(WAIT_MS)) return {};
    socket.write(raw);
    return read_reply(socket);
}

// The path must not have a query yet, since the question mark is added here.
QByteArray with_token(const QByteArray& path) { return path + "?token=" + TOKEN.toUtf8(); }

// Bytes that start as the format does and go on with a pattern, so a part is recognisable.
QByteArray media_bytes(const QByteArray& magic, int size) {
    // The term i * 7 alone would repeat every 256 bytes; i / 251 shifts it, so a part cut at a
    // wrong offset is noticed. Byte 44 is 308 & 0xFF = 52, while byte 300 is (2100 + 1) & 0xFF =
    // 53. A start longer than size is returned uncut.
    QByteArray bytes = magic;
    for (int i = bytes.size(); i < size; ++i) bytes += static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// The length is given because the start holds zero bytes, where a plain literal would end: 8 bytes
// of signature, 4 of chunk length and 4 of chunk name make 16.
const QByteArray PNG_MAGIC("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const QByteArray WAV_MAGIC("RIFF\x24\x08\0\0WAVEfmt ", 16);

}  // namespace

// Runs one shared server over files in a temporary folder. Qt Test calls initTestCase first, then
// the tests in the order they are declared, then cleanupTestCase. A test that alters a shared file
// has to put it back for those after it, and tests needing another media list start their own
// server.
class MediaRouteTest : public QObject {
    Q_OBJECT

    RemoteControlServer _server;
    int _port = 0;
    QTemporaryDir _dir;
    // The contents as written to disk, kept so that answers can be compared byte for byte.
    QByteArray _png, _other_png, _wav, _text;

    // Returns the path, or an empty string when the file cannot be opened. Truncating matters when
    // a test writes a shorter content over a longer one. The file is closed on return, so its
    // bytes are there before the next request.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = _dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
        f.write(bytes);
        return path;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        _png = media_bytes(PNG_MAGIC, 5000);
        // Differs from the first picture in length and content, so an answer with the wrong cue's
        // file cannot pass.
        _other_png = media_bytes(PNG_MAGIC + "other", 700);
        // Several pieces long, and not a whole number of them.
        _wav = media_bytes(WAV_MAGIC, int(3 * RemoteControlServer::MEDIA_CHUNK_BYTES + 1234));
        _text = "just some text, not a picture nor a sound\n";
        const QString fifo = _dir.filePath("pipe");
        // Opening a named pipe for reading normally blocks until somebody writes to it. A request
        // for this cue must get its answer instead of waiting for a writer that never comes.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Each id maps to two paths, the image first and the sound second, as the requests for
        // /image and /sound in routes_data() show.
        lumetta::MediaFiles files{
            {"pic", {write("pic.png", _png).toStdString(), ""}},
            {"other", {write("other.png", _other_png).toStdString(), ""}},
            {"song", {"", write("song.wav", _wav).toStdString()}},
            // A name that says picture, a content that does not.
            {"fake", {write("fake.png", _text).toStdString(), write("fake.mp3", _text).toStdString()}},
            {"gone", {_dir.filePath("missing.png").toStdString(), _dir.filePath("missing.wav").toStdString()}},
            {"folder", {_dir.path().toStdString(), _dir.path().toStdString()}},
            {"pipe", {fifo.toStdString(), fifo.toStdString()}},
            {"empty", {"", write("empty.wav", {}).toStdString()}},
            {"a/b", {write("slash.png", _other_png).toStdString(), ""}},
            {"燈 +", {write("lamp.png", _png).toStdString(), ""}},
        };
        _server.update_media(std::move(files));
        // Port 0 lets the system choose a free port, so test programs can run side by side. The
        // result holds an error text on failure and nothing on success; the port chosen is read
        // from the server afterwards.
        const auto error = _server.start(0, false, TOKEN);
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        _port = _server.port;
    }

    // Signatures of each kind, and starts that only look like one.
    void sniffing_data() {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("type");
        // The slot travels through the table as an int and is turned back into a MediaSlot in
        // sniffing().
        const int image = int(MediaSlot::image), sound = int(MediaSlot::sound);
        // Builds the first 18 bytes of a bitmap: "BM", 12 zero bytes, then the size of the info
        // header at offset 14 with the lowest byte first. For 124 these four bytes are 7C 00 00
        // 00.
        auto bmp = [](quint32 info) {
            QByteArray b("BM", 2);
            b += QByteArray(12, '\0');
            for (int i = 0; i < 4; ++i) b += char((info >> (8 * i)) & 0xFF);
            return b;
        };
        QTest::newRow("png") << image << PNG_MAGIC << "image/png";
        QTest::newRow("jpeg") << image << QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF", 10) << "image/jpeg";
        // A QByteArray made from a bare literal ends at the first zero byte, so this head is seven
        // bytes long. The rows that pass a length keep their zero bytes.
        QTest::newRow("gif87a") << image << QByteArray("GIF87a\x01\0") << "image/gif";
        QTest::newRow("gif89a") << image << QByteArray("GIF89a\x01\0") << "image/gif";
        // WebP and WAV both start with RIFF; the name at byte 8 tells them apart. Rows below ask
        // for each of the two in the other one's slot and expect no type.
        QTest::newRow("webp") << image << QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16) << "image/webp";
        QTest::newRow("bmp") << image << bmp(40) << "image/bmp";
        QTest::newRow("bmp v5") << image << bmp(124) << "image/bmp";
        // Starts with the two letters of a bitmap, but bytes 14 to 17 are "tmap". Read as a size
        // that is about 1.9 billion, which is no info header.
        QTest::newRow("BM text") << image << QByteArray("BM is not a bitmap header") << "";
        QTest::newRow("bmp cut short") << image << QByteArray("BM\0\0", 4) << "";
        QTest::newRow("png cut short") << image << PNG_MAGIC.left(7) << "";
        QTest::newRow("wav as image") << image << WAV_MAGIC << "";
        QTest::newRow("nothing") << image << QByteArray() << "";
        QTest::newRow("svg is not served") << image << QByteArray("<svg xmlns=") << "";
        QTest::newRow("wav") << sound << WAV_MAGIC << "audio/wav";
        QTest::newRow("rf64 wav") << sound << QByteArray("RF64\xFF\xFF\xFF\xFFWAVE", 12) << "audio/wav";
        QTest::newRow("ogg") << sound << QByteArray("OggS\0\x02", 6) << "audio/ogg";
        QTest::newRow("flac") << sound << QByteArray("fLaC\0\0\0\x22") << "audio/flac";
        // The literal is in two pieces because f is a hex digit: written in one, \x20f would be
        // taken as a single escape. Four bytes of box size and eight of type and brand make 12.
        QTest::newRow("m4a") << sound
                             << QByteArray(
                                    "\0\0\0\x20"
                                    "ftypM4A ",
                                    12)
                             << "audio/mp4";
        QTest::newRow("mp3 with tag") << sound << QByteArray("ID3\x04\0\0\0\0\0\0") << "audio/mpeg";
        QTest::newRow("ID3 of no version") << sound << QByteArray("ID3\x09\0\0") << "";
        // In the third byte the upper four bits choose the bitrate and the next two the sample
        // rate. 0x90 has bitrate 9 and rate 0, both defined. In the next two rows 0xF0 has the
        // forbidden bitrate 15 and 0x9C the reserved rate 3.
        QTest::newRow("mp3 frame") << sound << QByteArray("\xFF\xFB\x90\x64", 4) << "audio/mpeg";
        QTest::newRow("mp3, reserved bitrate") << sound << QByteArray("\xFF\xFB\xF0\x64", 4) << "";
        QTest::newRow("mp3, reserved rate") << sound << QByteArray("\xFF\xFB\x9C\x64", 4) << "";
        // Starts with the same sync bits as an MP3 frame. The two layer bits decide: 0xF1 has 00,
        // as ADTS requires, while 0xFB has 01 for Layer III.
        QTest::newRow("adts aac") << sound << QByteArray("\xFF\xF1\x50\x80", 4) << "audio/aac";
        QTest::newRow("png as sound") << sound << PNG_MAGIC << "";
        QTest::newRow("webp as sound") << sound << QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16) << "";
        QTest::newRow("text") << sound << QByteArray("hello world") << "";
    }
    void sniffing() {
        QFETCH(int, slot);
        QFETCH(QByteArray, head);
        QFETCH(QString, type);
        const auto found =
            lumetta::sniff_media_type(MediaSlot(slot), std::string_view(head.constData(), size_t(head.size())));
        // The text is built from pointer and length, because a string view need not end in a zero
        // byte. No type found becomes an empty string, which is what the refused rows expect.
        QCOMPARE(found ? QString::fromLatin1(found->data(), qsizetype(found->size())) : QString(), type);
    }

    void ranges_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<int>("answer");  // 0 whole, 1 part, 2 unsatisfiable
        QTest::addColumn<qulonglong>("first");
        QTest::addColumn<qulonglong>("last");
        QTest::newRow("none") << QByteArray() << 100ull << 0 << 0ull << 0ull;
        QTest::newRow("first ten") << QByteArray("bytes=0-9") << 100ull << 1 << 0ull << 9ull;
        QTest::newRow("open end") << QByteArray("bytes=90-") << 100ull << 1 << 90ull << 99ull;
        // A suffix counts from the end: the last 10 of 100 bytes are 90 to 99. One longer than the
        // file, as in the next row, starts at 0 and is still answered as a part.
        QTest::newRow("suffix") << QByteArray("bytes=-10") << 100ull << 1 << 90ull << 99ull;
        QTest::newRow("suffix past the start") << QByteArray("bytes=-500") << 100ull << 1 << 0ull << 99ull;
        QTest::newRow("end cut to the file") << QByteArray("bytes=50-1000") << 100ull << 1 << 50ull << 99ull;
        QTest::newRow("unit in capitals, blanks") << QByteArray(" Bytes= 3-4 ") << 100ull << 1 << 3ull << 4ull;
        QTest::newRow("last byte") << QByteArray("bytes=99-99") << 100ull << 1 << 99ull << 99ull;
        // A start must lie below the size. In a file of 100 bytes 99 is the last that can be met,
        // and 100 already cannot.
        QTest::newRow("starts at the end") << QByteArray("bytes=100-") << 100ull << 2 << 0ull << 0ull;
        QTest::newRow("empty suffix") << QByteArray("bytes=-0") << 100ull << 2 << 0ull << 0ull;
        QTest::newRow("empty file") << QByteArray("bytes=0-") << 0ull << 2 << 0ull << 0ull;
        // Too many digits for 64 bits must not wrap round to some small number. An end that large
        // is cut to the last byte, a start that large lies past any file, and a suffix that large
        // takes in everything.
        QTest::newRow("end overflows 64 bits")
            << QByteArray("bytes=1-99999999999999999999999999") << 100ull << 1 << 1ull << 99ull;
        QTest::newRow("start overflows 64 bits")
            << QByteArray("bytes=99999999999999999999999999-") << 100ull << 2 << 0ull << 0ull;
        QTest::newRow("suffix overflows 64 bits")
            << QByteArray("bytes=-99999999999999999999999999") << 100ull << 1 << 0ull << 99ull;
        // With a size of 2^64 - 1 the last byte is number 2^64 - 2, so this open range is exactly
        // one byte long. It holds the arithmetic to the very edge of the type.
        QTest::newRow("largest start, largest file")
            << QByteArray("bytes=18446744073709551614-") << 18446744073709551615ull << 1 << 18446744073709551614ull
            << 18446744073709551614ull;
        // From here on the header is not a single well-formed range. Such a header is ignored and
        // the whole file is chosen, rather than the request being refused.
        QTest::newRow("backwards") << QByteArray("bytes=9-2") << 100ull << 0 << 0ull << 0ull;
        QTest::newRow("several") << QByteArray("bytes=0-1,5-6") << 100ull << 0 << 0ull << 0ull;
        QTest::newRow("other unit") << QByteArray("items=0-9") << 100ull << 0 << 0ull << 0ull;
        QTest::newRow("no dash") << QByteArray("bytes=5") << 100ull << 0 << 0ull << 0ull;
        QTest::newRow("two dashes") << QByteArray("bytes=1-2-3") << 100ull << 0 << 0ull << 0ull;
        QTest::newRow("sign") << QByteArray("bytes=+1-2") << 100ull << 0 << 0ull << 0ull;
        QTest::newRow("just a dash") << QByteArray("bytes=-") << 100ull << 0 << 0ull << 0ull;
        QTest::newRow("hex") << QByteArray("bytes=0x10-") << 100ull << 0 << 0ull << 0ull;
    }
    void ranges() {
        QFETCH(QByteArray, header);
        QFETCH(qulonglong, size);
        QFETCH(int, answer);
        QFETCH(qulonglong, first);
        QFETCH(qulonglong, last);
        const RangeChoice got =
            lumetta::choose_range(std::string_view(header.constData(), size_t(header.size())), size);
        QCOMPARE(int(got.answer), answer);
        // The bounds have a meaning for a part alone; the other rows carry zeros that are not
        // compared.
        if (got.answer == RangeChoice::Answer::part) {
            QCOMPARE(qulonglong(got.range.first), first);
            QCOMPARE(qulonglong(got.range.last), last);
        }
    }

    void routes_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("content_range");
        const QByteArray json = "application/json; charset=utf-8";
        const QByteArray not_found = R"({"ok": false, "error": "not found"})";
        const QByteArray forbidden = R"({"ok": false, "error": "invalid token"})";
        const QByteArray unsupported = R"({"ok": false, "error": "unsupported media type"})";
        const QByteArray unsatisfiable = R"({"ok": false, "error": "range not satisfiable"})";
        // The files exist by now, since Qt Test runs initTestCase before it asks for the rows of a
        // test.
        const QByteArray size = QByteArray::number(_wav.size());
        // As a range it means that no Range header is sent, and as a content range that none may
        // come back.
        const QByteArray none;

        QTest::newRow("image") << with_token("/media/pic/image") << none << 200 << QByteArray("image/png") << _png
                               << none;
        QTest::newRow("another cue's image")
            << with_token("/media/other/image") << none << 200 << QByteArray("image/png") << _other_png << none;
        QTest::newRow("sound, several pieces")
            << with_token("/media/song/sound") << none << 200 << QByteArray("audio/wav") << _wav << none;
        // %E7%87%88 is the UTF-8 form of the first character and %20 the blank. In a path a plus
        // sign stands for itself, unlike in a query, where it means a blank.
        QTest::newRow("id escaped, blank and plus")
            << with_token("/media/%E7%87%88%20+/image") << none << 200 << QByteArray("image/png") << _png << none;
        // The path has to be cut at its slashes before the id is unescaped; the other way round
        // this id would fall into two pieces. A later row sends the same id with a plain slash and
        // gets 404.
        QTest::newRow("id with an escaped slash")
            << with_token("/media/a%2Fb/image") << none << 200 << QByteArray("image/png") << _other_png << none;
        QTest::newRow("range") << with_token("/media/song/sound") << QByteArray("bytes=10-19") << 206
                               << QByteArray("audio/wav") << _wav.mid(10, 10) << "bytes 10-19/" + size;
        // Both ends belong to a range, so this one has 65600 - 32760 + 1 = 32841 bytes.
        QTest::newRow("range across pieces")
            << with_token("/media/song/sound") << QByteArray("bytes=32760-65600") << 206 << QByteArray("audio/wav")
            << _wav.mid(32760, 65600 - 32760 + 1) << "bytes 32760-65600/" + size;
        QTest::newRow("suffix range") << with_token("/media/song/sound") << QByteArray("bytes=-5") << 206
                                      << QByteArray("audio/wav") << _wav.right(5)
                                      << "bytes " + QByteArray::number(_wav.size() - 5) + "-" +
                                             QByteArray::number(_wav.size() - 1) + "/" + size;
        QTest::newRow("range end overflowing")
            << with_token("/media/song/sound") << QByteArray("bytes=100-999999999999999999999999999") << 206
            << QByteArray("audio/wav") << _wav.mid(100)
            << "bytes 100-" + QByteArray::number(_wav.size() - 1) + "/" + size;
        QTest::newRow("range start overflowing")
            << with_token("/media/song/sound") << QByteArray("bytes=999999999999999999999999999-") << 416 << json
            << unsatisfiable << "bytes */" + size;
        QTest::newRow("range past the end") << with_token("/media/song/sound") << "bytes=" + size + "-" << 416 << json
                                            << unsatisfiable << "bytes */" + size;
        // The type is settled before the range. A file without a byte has no signature, so the
        // answer is 415 and not 416.
        QTest::newRow("an empty file is no sound")
            << with_token("/media/empty/sound") << QByteArray("bytes=0-") << 415 << json << unsupported << none;
        QTest::newRow("several ranges: the whole") << with_token("/media/song/sound") << QByteArray("bytes=0-1,4-5")
                                                   << 200 << QByteArray("audio/wav") << _wav << none;
        QTest::newRow("an image has no parts") << with_token("/media/pic/image") << QByteArray("bytes=0-9") << 200
                                               << QByteArray("image/png") << _png << none;

        QTest::newRow("no token") << QByteArray("/media/pic/image") << none << 403 << json << forbidden << none;
        // As long as the right token and different in its last character only.
        QTest::newRow("wrong token") << QByteArray("/media/pic/image?token=MediaToken-1234-") << none << 403 << json
                                     << forbidden << none;
        QTest::newRow("not media") << with_token("/media/fake/image") << none << 415 << json << unsupported << none;
        QTest::newRow("not a sound") << with_token("/media/fake/sound") << none << 415 << json << unsupported << none;
        QTest::newRow("a picture is no sound")
            << with_token("/media/pic/sound") << none << 404 << json << not_found << none;
        QTest::newRow("missing file") << with_token("/media/gone/image") << none << 404 << json << not_found << none;
        QTest::newRow("a folder") << with_token("/media/folder/image") << none << 404 << json << not_found << none;
        QTest::newRow("a pipe") << with_token("/media/pipe/sound") << none << 404 << json << not_found << none;
        QTest::newRow("unknown id") << with_token("/media/nobody/image") << none << 404 << json << not_found << none;
        QTest::newRow("dot dot") << with_token("/media/../image") << none << 404 << json << not_found << none;
        QTest::newRow("dot dot after the id")
            << with_token("/media/pic/../../etc/passwd") << none << 404 << json << not_found << none;
        // Unescaped, the id is ../../pic.png. No cue has that id, so nothing is found, although a
        // file named pic.png exists.
        QTest::newRow("escaped dot dot and slashes")
            << with_token("/media/%2E%2E%2F%2E%2E%2Fpic.png/image") << none << 404 << json << not_found << none;
        // Escaping turns the slashes into %2F too, so the full path of an existing file arrives as
        // one id.
        QTest::newRow("a path as the id")
            << "/media/" + QUrl::toPercentEncoding(_dir.filePath("pic.png")) + "/image?token=" + TOKEN.toUtf8() << none
            << 404 << json << not_found << none;
        QTest::newRow("the cue's own slash unescaped")
            << with_token("/media/a/b/image") << none << 404 << json << not_found << none;
        QTest::newRow("over-long id") << with_token("/media/" +
                                                    QByteArray(int(RemoteControlServer::MAX_MEDIA_ID_BYTES) + 1, 'a') +
                                                    "/image")
                                      << none << 404 << json << not_found << none;
        QTest::newRow("empty id") << with_token("/media//image") << none << 404 << json << not_found << none;
        QTest::newRow("no kind") << with_token("/media/pic") << none << 404 << json << not_found << none;
        QTest::newRow("other kind") << with_token("/media/pic/video") << none << 404 << json << not_found << none;
        QTest::newRow("kind in capitals") << with_token("/media/pic/IMAGE") << none << 404 << json << not_found << none;
        QTest::newRow("trailing slash") << with_token("/media/pic/image/") << none << 404 << json << not_found << none;
    }
    void routes() {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, content_range);
        const Reply reply = exchange(_port, get(target, range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n"));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.header("Content-Type"), type);
        // The sizes go first so that a mismatch prints two numbers; the contents are then compared
        // by QVERIFY, which does not print the bytes.
        QCOMPARE(reply.body.size(), body.size());
        QVERIFY(reply.body == body);
        QCOMPARE(reply.header("Content-Range"), content_range);
        // Only a sound is offered in parts.
        const bool offered = target.contains("/sound?") && (status == 200 || status == 206 || status == 416);
        QCOMPARE(reply.header("Accept-Ranges"), QByteArray(offered ? "bytes" : ""));
        if (status == 200 || status == 206) QCOMPARE(reply.header("X-Content-Type-Options"), QByteArray("nosniff"));
        // Never a path in an answer.
        QVERIFY(!reply.body.contains(_dir.path().toUtf8()) || status == 200 || status == 206);
    }

    // A file is judged by what it holds when asked for, and keep-alive goes on after it.
    void content_is_read_at_each_request() {
        // All requests of this test share one connection, so every answer also has to leave it
        // usable, the refusal included.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(_port));
        QVERIFY(socket.waitForConnected(WAIT_MS));
        socket.write(get(with_token("/media/pic/image")));
        QCOMPARE(read_reply(socket).status, 200);
        // The same path now holds text. A type or content remembered from the first request would
        // still be answered with 200.
        write("pic.png", _text);
        socket.write(get(with_token("/media/pic/image")));
        QCOMPARE(read_reply(socket).status, 415);
        // Puts the picture back, also for the next test, which serves the same file.
        write("pic.png", _png);
        // Both requests leave in one write. The answers must come in order, with the first ending
        // exactly where its Content-Length says, or the second could not be read.
        socket.write(get(with_token("/media/pic/image")) +
                     get(with_token("/media/song/sound"), "Range: bytes=0-3\r\n"));
        const Reply again = read_reply(socket);
        QCOMPARE(again.status, 200);
        QVERIFY(again.body == _png);
        const Reply part = read_reply(socket);
        QCOMPARE(part.status, 206);
        QCOMPARE(part.body, _wav.left(4));
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }

    // A new list takes the old one's place whole: a cue that went is no longer served.
    void the_list_is_replaced_whole() {
        RemoteControlServer server;
        server.update_media({{"pic", {_dir.filePath("pic.png").toStdString(), ""}}});
        QVERIFY(!server.start(0, false, TOKEN));
        QCOMPARE(exchange(server.port, get(with_token("/media/pic/image"))).status, 200);
        // The list changes while the server is running, and the very next request must see the new
        // one.
        server.update_media({{"other", {_dir.filePath("other.png").toStdString(), ""}}});
        QCOMPARE(exchange(server.port, get(with_token("/media/pic/image"))).status, 404);
        QCOMPARE(exchange(server.port, get(with_token("/media/other/image"))).status, 200);
        // The status answer and the pages never carry the list.
        const QByteArray status = exchange(server.port, get(with_token("/api/status"))).body;
        const QByteArray page = exchange(server.port, get(with_token("/"))).body;
        const QByteArray stage = exchange(server.port, get(with_token("/stage"))).body;
        for (const QByteArray& answer : {status, page, stage}) {
            // An empty answer would pass the next check without proving anything, so it is ruled
            // out first.
            QVERIFY(!answer.isEmpty());
            QVERIFY(!answer.contains("other.png"));
        }
    }

    // A client that takes a large file slowly holds up nobody else: the file goes out as the
    // client reads it, a piece at a time.
    void a_slow_reader_holds_up_nobody() {
        // 24 MiB against a read buffer of 64 KiB: the client holds a small piece of the file while
        // the others are served.
        const QByteArray big = media_bytes(WAV_MAGIC, 24 * 1024 * 1024);
        RemoteControlServer server;
        server.update_media({{"big", {"", write("big.wav", big).toStdString()}}});
        QVERIFY(!server.start(0, false, TOKEN));
        QTcpSocket slow;
        slow.setReadBufferSize(64 * 1024);  // the rest stays in the network's buffers
        slow.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(server.port));
        QVERIFY(slow.waitForConnected(WAIT_MS));
        slow.write(get(with_token("/media/big/sound")));
        QVERIFY(slow.waitForBytesWritten(WAIT_MS));
        // The first bytes of the answer have arrived, so the transfer is under way before the
        // other clients ask.
        QVERIFY(slow.waitForReadyRead(WAIT_MS));
        for (int i = 0; i < 5; ++i) {
            const Reply other = exchange(server.port, get(with_token("/media/song/sound")));
            QCOMPARE(other.status, 404);  // this server knows only "big"
            QCOMPARE(exchange(server.port, get(with_token("/api/status"))).status, 200);
        }
        // Then all of it arrives, exactly.
        slow.setReadBufferSize(0);
        // Needs the limit lifted just above: read_reply() waits until the whole body is buffered,
        // which a 64 KiB buffer could never hold.
        const Reply reply = read_reply(slow);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body.size(), big.size());
        QVERIFY(reply.body == big);
    }

    // The overlay page: bounded canvas sides, the token as a script string, no outside loads.
    void stage_page() {
        const Reply reply = exchange(_port, get(with_token("/stage")));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
        QVERIFY(reply.body.contains("const token = \"" + TOKEN.toUtf8() + "\";"));
        // This content policy forbids every kind of load that the page does not allow by name.
        QVERIFY(reply.body.contains("default-src 'none'"));
        QVERIFY(!reply.body.contains("innerHTML"));
        QVERIFY(!reply.body.contains("http://"));
        QCOMPARE(exchange(_port, get("/stage")).status, 403);
        const std::string odd = lumetta::render_stage_page("a\"</script><b>");
        QVERIFY(odd.find("const token = \"a\\u0022\\u003c/script\\u003e\\u003cb\\u003e\";") != std::string::npos);
    }

    void cleanupTestCase() { _server.stop(); }
};

QTEST_GUILESS_MAIN(MediaRouteTest)
#include "media_route_test.moc"
