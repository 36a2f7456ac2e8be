// Program entry: one instance per user, the engine and its main window, and the start-up
// failure path. A command line (lumetta --trigger ...) goes to the running instance instead.
#include "app/lumetta_app.h"
#include "app/outside_commands.h"
#include "instance/channel.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"
#include "ui/startup_failure.h"
#include "platform/crash_trace.h"
#include "platform/instance_lock.h"
#include "platform/media_module.h"
#include "platform/shutdown_signals.h"
#include "widgets/dark_look.h"
#include "widgets/toolkit_language.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QWidget>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>
#include <typeinfo>

namespace {

// An error inside one event handler ends that handler only.
class LumettaApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            return false;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
    const lumetta::instance::CommandLine line = lumetta::instance::parse_command_line(arguments);
    if (line.action != lumetta::instance::CommandLine::Action::start) {
        QCoreApplication core(argc, argv);  // the local socket of Windows wants one
        return lumetta::instance::run_command_line(line);
    }

    lumetta::platform::enable_throw_traces();
    LumettaApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumetta"));
    // Every window, the stage's included, and the desktop entry that the desktop matches it to.
    QApplication::setWindowIcon(lumetta::app_icon());
    QGuiApplication::setDesktopFileName(QStringLiteral("app.lumetta.Lumetta"));
    lumetta::install_toolkit_translations(qapp);
    lumetta::apply_dark_look(qapp);
    QApplication::setQuitOnLastWindowClosed(false);

    auto lock = lumetta::platform::InstanceLock::acquire();
    if (!lock) return 0;  // the running instance has been asked to come forward

    std::unique_ptr<lumetta::LumettaApp> app;
    std::unique_ptr<lumetta::MainWindow> window;
    // Ctrl+C or the session ending closes as the quit button does, so nothing is lost.
    lumetta::platform::install_shutdown_handler([&app] {
        if (app && !app->closed())
            app->close();
        else if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });

    int code = 0;
    try {
        app = std::make_unique<lumetta::LumettaApp>();
        window = std::make_unique<lumetta::MainWindow>(*app);
        // The idle bench's baseline: inputs polled every few dozen milliseconds, as they once were.
        if (qEnvironmentVariableIsSet("LUMETTA_BENCH_INPUT_POLLING")) {
            app->set_input_polling(true);
        }
        // The command bench's probe: when a trigger request reaches the engine, on the
        // monotonic clock that the bench reads too.
        const QString trigger_log = qEnvironmentVariable("LUMETTA_BENCH_TRIGGER_LOG");
        lock->on_request([&app, trigger_log](const lumetta::instance::LocalCommand& command) {
            if (!trigger_log.isEmpty() && command.word == lumetta::instance::CommandWord::trigger) {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                QFile log(trigger_log);
                if (log.open(QIODevice::Append))
                    log.write(QByteArray::number(qint64(std::chrono::nanoseconds(now).count())) + '\n');
            }
            return app ? lumetta::run_local_command(*app, command) : lumetta::instance::Answer{};
        });
        code = app->run();
        // The soak bench's probe: how the show kept up, written once it is over.
        if (const QString figures = qEnvironmentVariable("LUMETTA_BENCH_FIGURES"); !figures.isEmpty()) {
            QFile out(figures);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out.write(QByteArray::fromStdString(app->running_figures().dump()));
        }
    } catch (const std::exception& e) {
        lumetta::report_startup_failure(lumetta::platform::readable_type_name(typeid(e).name()), e.what(),
                                        lumetta::platform::last_throw_trace());
        code = 1;
    } catch (...) {
        lumetta::report_startup_failure("unknown", "未知的錯誤", lumetta::platform::last_throw_trace());
        code = 1;
    }
    window.reset();
    app.reset();
    // A quit just after start may find the media module still loading on its worker.
    lumetta::platform::finish_media_module_load(std::chrono::seconds(10));
    lock->release();
    return code;
}
