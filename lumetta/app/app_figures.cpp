// How the engine kept up, for the benches: the effects' step timing and the most that ever
// waited in each input's queue.
#include "app/lumetta_app.h"
#include "inputs/global_hotkeys.h"
#include "inputs/remote_control_server.h"
#include "inputs/serial_button_listener.h"
#include "stage/stage_output.h"

namespace lumetta {

ordered_json LumettaApp::running_figures() const {
    ordered_json figures = ordered_json::object();
    const StageOutput::StepTiming steps = _stage ? _stage->step_timing() : StageOutput::StepTiming{};
    figures["effect_steps"] = steps.steps;
    figures["late_effect_steps"] = steps.late;
    figures["worst_step_delay_ms"] = steps.worst_late_ms;
    ordered_json queues = ordered_json::object();
    queues["hotkeys"] = _hotkeys ? _hotkeys->queue_high_water() : 0;
    queues["serial"] = _serial_listener ? _serial_listener->queue_high_water() : 0;
    queues["remote_commands"] = _remote_server ? _remote_server->command_queue_high_water() : 0;
    queues["remote_events_per_client"] = _remote_server ? _remote_server->event_queue_high_water() : 0;
    figures["queue_high_water"] = queues;
    return figures;
}

}  // namespace lumetta
