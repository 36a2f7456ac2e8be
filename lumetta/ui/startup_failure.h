#pragma once
#include <string>

namespace lumetta {

// Writes crash.log (kind, message, call chain) in the data folder, then shows the error
// box. Each of the two may fail without a word.
void report_startup_failure(const std::string& kind, const std::string& message, const std::string& trace);

// The report's text, for the log.
std::string crash_report_text(const std::string& kind, const std::string& message, const std::string& step,
                              const std::string& trace);

}  // namespace lumetta
