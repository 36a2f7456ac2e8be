#include "audio/sound_engine.h"

#include <QRegularExpression>

#include <limits>

namespace lumetta {

std::optional<long long> length_from_reply(const QString& reply) {
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = reply.trimmed();
    if (!whole.match(text).hasMatch()) return std::nullopt;
    const bool negative = text.startsWith(u'-');
    const QString digits = text.startsWith(u'+') || negative ? text.mid(1) : text;
    // Past 18 digits a count may not fit; any such length is past every cap anyway.
    if (digits.size() > 18)
        return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    return text.toLongLong();
}

}  // namespace lumetta
