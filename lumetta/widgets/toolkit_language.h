#pragma once
// The toolkit's own texts (message box buttons, file and colour choosers) in Traditional
// Chinese, so every dialog speaks the language of the rest of the program.
class QCoreApplication;

namespace lumetta {

// Loads them into app; false when this system has no such translation installed (the
// toolkit then stays in English).
bool install_toolkit_translations(QCoreApplication& app);

}  // namespace lumetta
