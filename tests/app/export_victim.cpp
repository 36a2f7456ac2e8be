// Exports a large show to the given file over and over until it is killed; says "exported"
// after the first export is complete.
#include "app/lumetta_app.h"
#include "common/ids.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace lumetta;

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    // Exit code 2 means no target file was given; 1 means an export failed.
    if (argc < 2) return 2;
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    AppServices services;
    // Both factories return null, so the exporter runs without a sound engine or hotkeys.
    services.sound_engine = [] { return std::unique_ptr<SoundEngine>(); };
    services.hotkey_registrar = [] { return std::unique_ptr<platform::HotkeyRegistrar>(); };
    LumettaApp app(std::move(services));
    BackupContents large{app.show(), app.setting(setting::serial_baud), app.setting(setting::remote_port)};
    large.data.cues.clear();
    // 3000 cues of 200 letters make at least 600,000 bytes, so an export lasts long enough to be
    // killed halfway.
    for (int i = 0; i < 3000; ++i) {
        Cue cue;
        cue.id = new_id();
        cue.name = "按鈕 " + std::to_string(i);
        cue.text = std::string(200, 'x');
        large.data.cues.push_back(std::move(cue));
    }
    app.apply_import(std::move(large));
    for (bool first = true;; first = false) {
        if (auto error = app.export_config_to(argv[1])) {
            std::fprintf(stderr, "%s\n", error->toUtf8().constData());
            return 1;
        }
        if (first) {
            std::printf("exported\n");
            // Output to a pipe is buffered, so without the flush the waiting process might not see
            // the line before the kill.
            std::fflush(stdout);
        }
    }
}
