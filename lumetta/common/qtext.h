#pragma once
// The one conversion of the show's UTF-8 text to Qt's strings.
#include <QString>
#include <string_view>

namespace lumetta {

inline QString q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace lumetta
