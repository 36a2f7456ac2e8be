/*
 * Reports a failed start through three channels in turn: a report file, stderr and a message box.
 * The file comes first so that the later text can name its path. The line on stderr is written
 * between two guarded steps, so an exception thrown in either of them does not stop it.
 */
#include "ui/startup_failure.h"

#include "common/qtext.h"
#include "app/lumetta_app.h"
#include "common/clock.h"
#include "show/data_paths.h"

#include "widgets/message_boxes.h"

#include <cstdio>
#include <fstream>

namespace lumetta {

std::string crash_report_text(const std::string& kind, const std::string& message, const std::string& step,
                              const std::string& trace) {
    std::string text = "Lumetta 啟動失敗\n";
    text += "時間：" + clock().now().toString(Qt::ISODate).toStdString() + "\n";
    text += "種類：" + kind + "\n";
    text += "訊息：" + message + "\n";
    if (!step.empty()) text += "步驟：" + step + "\n";
    text += "呼叫鏈：\n" + (trace.empty() ? std::string("  （無法取得）\n") : trace);
    return text;
}

void report_startup_failure(const std::string& kind, const std::string& message, const std::string& trace) {
    std::string detail;
    try {
        const auto path = crash_log_path();
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << crash_report_text(kind, message, last_startup_step(), trace);
        out.close();
        // The close above flushes the file, so a full disk may show in out only now; the path is
        // named only when the folder and the write both went well.
        if (!ec && out) detail = "\n\n錯誤紀錄：" + platform::path_text(path);
    } catch (...) {
    }
    const std::string text = "Lumetta 無法啟動：\n" + message + detail;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    try {
        show_message_box(QMessageBox::Critical, nullptr, QString::fromUtf8(APP_NAME), q(text));
    } catch (...) {
    }
}

}  // namespace lumetta
