#pragma once
// Tests that need an X server. Where none can be had they end with SKIP_EXIT_CODE, which
// ctest reports as skipped (SKIP_RETURN_CODE, set by lumetta_add_test), never as passed.
#include <QtTest>

namespace lumetta::testing {

inline constexpr int SKIP_EXIT_CODE = 77;

// True when an X server accepts a connection at $DISPLAY.
bool x_server_answers();
// True when Xvfb is installed, for tests that start a server of their own.
bool xvfb_installed();
// Says why on standard error and gives SKIP_EXIT_CODE.
int skip_run(const char* why);

}  // namespace lumetta::testing

// QTEST_MAIN for a test whose application lives on the X server of the tests: without one
// the toolkit could not even start.
#define LUMETTA_X11_TEST_MAIN(TestObject)                                                                       \
    int main(int argc, char* argv[]) {                                                                          \
        if (!lumetta::testing::x_server_answers()) return lumetta::testing::skip_run("no X server at DISPLAY"); \
        QTEST_MAIN_SETUP()                                                                                      \
        TestObject tc;                                                                                          \
        QTEST_SET_MAIN_SOURCE_PATH                                                                              \
        return QTest::qExec(&tc, argc, argv);                                                                   \
    }

// QTEST_GUILESS_MAIN for a test that drives programs on the X server: what needs no display
// runs anyway (and may fail), the rest skips itself, and the run counts as skipped.
#define LUMETTA_X11_GUILESS_TEST_MAIN(TestObject)                                                  \
    int main(int argc, char* argv[]) {                                                             \
        QTEST_QAPP_SETUP(QCoreApplication)                                                         \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        const int failed = QTest::qExec(&tc, argc, argv);                                          \
        if (failed || lumetta::testing::x_server_answers()) return failed;                         \
        return lumetta::testing::skip_run("no X server at DISPLAY: the display part did not run"); \
    }

// QTEST_MAIN for a test that starts X servers of its own (XTest key presses reach no other
// test's windows).
#define LUMETTA_XVFB_TEST_MAIN(TestObject)                                                          \
    int main(int argc, char* argv[]) {                                                              \
        if (!lumetta::testing::xvfb_installed()) return lumetta::testing::skip_run("no Xvfb here"); \
        QTEST_MAIN_SETUP()                                                                          \
        TestObject tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                  \
        return QTest::qExec(&tc, argc, argv);                                                       \
    }
