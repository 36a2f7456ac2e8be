#pragma once
// The one conversion of the show's UTF-8 text to Qt's strings, and the bounded form in
// which user text is drawn: a name of fifty megabytes must not stall a label or a list.
#include <QString>
#include <string_view>

namespace lumetta {

inline QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Characters of user text that labels, cards, lists, menus and boxes draw; longer text is
// cut there and ends in "…".
inline constexpr qsizetype SHOWN_TEXT_LIMIT = 2000;
QString shown(std::string_view utf8, qsizetype limit = SHOWN_TEXT_LIMIT);
QString shown(const QString& text, qsizetype limit = SHOWN_TEXT_LIMIT);

}  // namespace lumetta
