#pragma once
// Seconds and whole numbers as the editors show and read them.
#include <QString>
#include <optional>

namespace lumetta {

// Milliseconds as seconds in the shortest decimal form: 3000 -> "3", 1500 -> "1.5".
QString seconds_text(long long ms);
// A floating-point number: blanks around it, a sign, a fraction and an exponent allowed,
// digits of any script. Nothing for other text, not-a-number and infinity.
std::optional<double> read_float_text(const QString& text);
// Seconds to milliseconds, cut toward zero. The decimal the user typed counts, not its
// binary neighbour: 4.35 s is 4350 ms, not 4349.
long long seconds_to_ms(double seconds);
// An integer field's value: a whole number, or a decimal cut to its whole part.
std::optional<long long> read_whole_number(const QString& text);

}  // namespace lumetta
