#pragma once
#include <QIcon>

namespace lumetta {

// The program's icon at every size it is drawn in (carried inside the program, so a build
// that is not installed shows it too).
QIcon app_icon();

}  // namespace lumetta
