#include "audio/sound_engine.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumetta {

PlayOptions bounded(const PlayOptions& options) {
    PlayOptions b = options;
    b.fade_in_ms = std::clamp(options.fade_in_ms, 0, MAX_FADE_MS);
    b.fade_out_ms = std::clamp(options.fade_out_ms, 0, MAX_FADE_MS);
    // Infinities clamp to the ends like any other large number.
    b.gain_db = std::isnan(options.gain_db) ? 0.0 : std::clamp(options.gain_db, MIN_GAIN_DB, MAX_GAIN_DB);
    return b;
}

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
