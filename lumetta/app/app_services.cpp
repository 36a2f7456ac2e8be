#include "app/app_services.h"

namespace lumetta {

AppServices AppServices::real() {
    AppServices services;
    services.stage = [] { return make_stage_window(); };
    services.media_control = [] { return platform::make_media_control(); };
    services.hotkey_registrar = [] { return platform::make_hotkey_registrar(); };
    return services;
}

}  // namespace lumetta
