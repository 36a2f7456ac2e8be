#pragma once
// The services the engine is built with, as factories: the real ones by default, stand-ins
// in tests. The serial listener is always the real one: tests drive it through real
// pseudo-terminals.
#include "audio/sound_engine.h"
#include "platform/hotkey_registrar.h"
#include "stage/stage_output.h"

#include <functional>
#include <memory>

namespace lumetta {

class Clock;

struct AppServices {
    std::function<std::unique_ptr<StageOutput>()> stage;
    // The sound player's engine; a factory that gives nullptr means none.
    std::function<std::unique_ptr<SoundEngine>()> sound_engine;
    // Gives nullptr when the system has no global hotkeys.
    std::function<std::unique_ptr<platform::HotkeyRegistrar>()> hotkey_registrar;
    // Wall and monotonic time; the program's clock when null.
    Clock* clock = nullptr;

    static AppServices real();
};

}  // namespace lumetta
