#include "common/qtext.h"

namespace lumetta {

QString shown(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    qsizetype cut = limit;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;  // keep pairs whole
    return text.left(cut) + QStringLiteral("…");
}

QString shown(std::string_view utf8, qsizetype limit) {
    // Converts only a prefix: no character takes more than four bytes.
    const std::size_t most = static_cast<std::size_t>(limit) * 4 + 4;
    if (utf8.size() <= most) return shown(q(utf8), limit);
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    QString prefix = q(utf8.substr(0, end));
    if (prefix.size() > limit) return shown(prefix, limit);
    return prefix + QStringLiteral("…");
}

}  // namespace lumetta
