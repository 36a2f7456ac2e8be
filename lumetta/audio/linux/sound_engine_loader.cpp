// The program's sound engine: the SDL engine from the media module, made on first need.
// Kept apart from the engine's own sources so that linking the program pulls none of them in.
#include "audio/lazy_sound_engine.h"
#include "platform/media_module.h"

namespace lumetta {

std::unique_ptr<SoundEngine> make_sound_engine(long long sound_memory_bytes) {
    auto make = [sound_memory_bytes](QString* reason) -> std::unique_ptr<SoundEngine> {
        using Make = SoundEngine* (*)(long long);
        auto entry = reinterpret_cast<Make>(platform::media_entry("lumetta_media_make_sound_engine"));
        if (!entry) {
            *reason = QStringLiteral("無法載入音效模組：") + platform::media_module_error();
            return nullptr;
        }
        return std::unique_ptr<SoundEngine>(entry(sound_memory_bytes));
    };
    return std::make_unique<LazySoundEngine>(
        make, [](std::function<void()> done) { platform::preload_media_module(std::move(done)); });
}

}  // namespace lumetta
