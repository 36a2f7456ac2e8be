/*
 * Works out from the environment where the program's data files live, with the file paths built on
 * app_dir(). Nothing is cached and no folder is created here.
 */
#include "show/data_paths.h"

#include "platform/native_text.h"

namespace lumetta {

namespace {
// An unset variable and an empty one both give an empty path, which the callers take as "try the
// next place".
std::filesystem::path env_path(const char* name) {
    // The wide form on Windows: a user folder named in Chinese has no ANSI spelling.
    const auto value = platform::environment_text(name);
    return (value && !value->empty()) ? platform::path_from_text(*value) : std::filesystem::path();
}

std::filesystem::path home_dir() {
#ifdef _WIN32
    if (auto p = env_path("USERPROFILE"); !p.empty()) return p;
#endif
    if (auto p = env_path("HOME"); !p.empty()) return p;
    return std::filesystem::current_path();
}
}  // namespace

std::filesystem::path app_dir() {
    if (auto appdata = env_path("APPDATA"); !appdata.empty()) return appdata / "Lumetta";
#if defined(__linux__)
    // A relative XDG_CONFIG_HOME is passed over, as it would make the folder depend on the working
    // directory.
    if (auto xdg = env_path("XDG_CONFIG_HOME"); !xdg.empty() && xdg.is_absolute()) return xdg / "Lumetta";
    return home_dir() / ".config" / "Lumetta";
#else
    return home_dir() / "Lumetta";
#endif
}

std::filesystem::path config_path() { return app_dir() / "config.json"; }
std::filesystem::path config_tmp_path() { return app_dir() / "config.json.tmp"; }
std::filesystem::path crash_log_path() { return app_dir() / "crash.log"; }

}  // namespace lumetta
