#include "x_server.h"

#include <QStandardPaths>

#include <X11/Xlib.h>

#include <cstdio>

namespace lumetta::testing {

bool x_server_answers() {
    // Asked once: the answer does not change while a test runs.
    static const bool answers = [] {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
        Display* display = XOpenDisplay(nullptr);
        if (!display) return false;
        XCloseDisplay(display);
        return true;
    }();
    return answers;
}

bool xvfb_installed() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

int skip_run(const char* why) {
    std::fprintf(stderr, "SKIPPED: %s\n", why);
    return SKIP_EXIT_CODE;
}

}  // namespace lumetta::testing
