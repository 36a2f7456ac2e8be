#pragma once
// The ffmpeg tool for the loudness checks: making files from its generators, and its own
// EBU R128 meter, against which ours and what left the mixer are measured.
#include "audio/loudness_gain.h"

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace lumetta::audio::test {

// The tool's report (what it wrote to standard error); empty when it failed or did not end
// in time.
inline QByteArray run_ffmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-nostdin", "-y"} + args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    return p.readAllStandardError() + " ";
}

// A file made from a generator (lavfi) with the given output options and name.
inline bool make(const QString& source, const QStringList& output) {
    return !run_ffmpeg(QStringList{"-loglevel", "error", "-f", "lavfi", "-i", source} + output).isEmpty();
}

// What the ebur128 filter says of the input (the options before the filter name it): its
// summary's integrated loudness and true peak.
inline std::optional<Loudness> ffmpeg_meter(const QStringList& input) {
    const QByteArray out =
        run_ffmpeg(QStringList{"-nostats"} + input + QStringList{"-af", "ebur128=peak=true", "-f", "null", "-"});
    const qsizetype summary = out.lastIndexOf("Summary:");
    if (summary < 0) return std::nullopt;
    const QString text = QString::fromUtf8(out.mid(summary));
    const auto i = QRegularExpression(R"(\n\s+I:\s+(-?[0-9.]+) LUFS)").match(text);
    const auto peak = QRegularExpression(R"(\n\s+Peak:\s+(-?[0-9.]+) dBFS)").match(text);
    if (!i.hasMatch() || !peak.hasMatch()) return std::nullopt;
    return Loudness{i.captured(1).toDouble(), peak.captured(1).toDouble()};
}

}  // namespace lumetta::audio::test
