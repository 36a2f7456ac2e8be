#pragma once
#include <filesystem>

// Paths reach messages through platform::path_text, never path.string(): on Windows that is
// the ANSI code page, which cannot hold every user folder's name.
#include "platform/native_text.h"

namespace lumetta {

// The data folder: APPDATA/Lumetta when APPDATA is set; otherwise the platform's own place
// for settings (on Linux $XDG_CONFIG_HOME/Lumetta, by default ~/.config/Lumetta), or the
// home folder's Lumetta when even that is unknown. Read from the environment at each call.
std::filesystem::path app_dir();
std::filesystem::path config_path();      // config.json
std::filesystem::path config_tmp_path();  // config.json.tmp
std::filesystem::path crash_log_path();   // crash.log

}  // namespace lumetta
