/*
 * Wires the factories for the real stage window, sound engine and hotkey registrar; the clock
 * stays null.
 */
#include "app/app_services.h"

namespace lumetta {

AppServices AppServices::real() {
    AppServices services;
    services.stage = [] { return make_stage_window(); };
    services.sound_engine = [] { return make_sound_engine(); };
    services.hotkey_registrar = [] { return platform::make_hotkey_registrar(); };
    return services;
}

}  // namespace lumetta
