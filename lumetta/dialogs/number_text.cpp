/*
 * Turns milliseconds into decimal seconds for display and reads typed numbers back. Display works
 * in integers; reading maps digits to ASCII and checks the form before converting, and whole
 * numbers fall back on the decimal reader when the integer reader finds nothing. Text that does
 * not fit gives nothing rather than zero.
 */
#include "dialogs/number_text.h"

#include "show/int_reading.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace lumetta {

QString seconds_text(long long ms) {
    // Whole arithmetic, so no value picks up binary noise on the way.
    const bool negative = ms < 0;
    // Negating after the cast to unsigned gives even the lowest long long a magnitude; negating it
    // as signed would overflow.
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(ms) : ms;
    QString text = QString::number(magnitude / 1000);
    // Padding to three digits keeps the place value: 1050 ms leaves 50, padded to 050 and cut to
    // 05, which gives 1.05.
    QString fraction = QStringLiteral("%1").arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
    while (fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
    if (!fraction.isEmpty()) text += QLatin1Char('.') + fraction;
    return negative ? QLatin1Char('-') + text : text;
}

std::optional<double> read_float_text(const QString& text) {
    QString ascii;
    ascii.reserve(text.size());
    for (const QChar c : text.trimmed()) {
        if (c.category() == QChar::Number_DecimalDigit)
            ascii += QChar(u'0' + c.digitValue());
        else
            ascii += c;
    }
    // Underscores only between digits, as in the numbers people paste from code.
    static const QRegularExpression form(
        QStringLiteral("^[+-]?(?:[0-9](?:_?[0-9])*(?:\\.(?:[0-9](?:_?[0-9])*)?)?|\\.[0-9](?:_?[0-9])*)(?:[eE][+-]?[0-9]"
                       "(?:_?[0-9])*)?$"));
    if (!form.match(ascii).hasMatch()) return std::nullopt;
    ascii.remove(QLatin1Char('_'));
    bool ok = false;
    const double value = ascii.toDouble(&ok);
    // toDouble refuses overflow; such values are out of every range anyway.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

long long seconds_to_ms(double seconds) {
    double ms = seconds * 1000.0;
    const double nearest = std::round(ms);
    if (std::fabs(ms - nearest) <= 1e-9 * std::max(1.0, std::fabs(ms))) ms = nearest;
    // Both limits lie just inside the long long range, because casting a double beyond it is
    // undefined.
    if (ms >= 9.2e18) return std::numeric_limits<long long>::max();
    if (ms <= -9.2e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(std::trunc(ms));
}

std::optional<long long> read_whole_number(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // Integers go first because a double cannot hold every whole number beyond 2^53.
    if (auto whole = read_int_text(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())))) return whole;
    const std::optional<double> value = read_float_text(text);
    if (!value || std::fabs(*value) >= 9.2e18) return std::nullopt;
    return static_cast<long long>(std::trunc(*value));
}

}  // namespace lumetta
