// Shows an animation on a stage and ends the program after the given time, as a user quitting
// in the middle of a cue would, while its frames may still be decoding.
//   stage_quit_probe <image> <ms before quitting>
// Prints "frames N" (frames decoded when it began to quit) and exits with the event loop's
// status.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "stage/stage_window.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3) return 64;
    QWidget root;
    auto* stage = new lumetta::StageWindow(&root);  // goes with root, before the application
    if (const auto failure = stage->display_image(QString::fromLocal8Bit(argv[1]), 60000)) {
        std::fprintf(stderr, "%s\n", qPrintable(*failure));
        return 2;
    }
    QTimer::singleShot(std::atoi(argv[2]), &app, [&] {
        std::printf("frames %d\n", stage->frame_count());
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
