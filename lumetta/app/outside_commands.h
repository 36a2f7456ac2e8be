#pragma once
// Commands that reach the engine as words from outside the program: the control service's
// and those of the single-instance socket (lumetta --trigger ..., a later start).
#include "common/json_text.h"
#include "instance/local_command.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace lumetta {

class LumettaApp;

// The state the control service and `lumetta --status` answer with.
ordered_json remote_snapshot(const LumettaApp& app);
// A cue or sequence id first, else an external code of the active scene; nothing while
// detection is paused. Gives why nothing fired, when nothing did.
std::optional<QString> trigger_from_outside(LumettaApp& app, const QString& value);
// Switches to the scene; nothing while detection is paused. Gives why not, when it did not.
std::optional<QString> scene_from_outside(LumettaApp& app, const QString& value);
// Stops the cue's sounds still playing (with their fade-out), paused or not, as 停止全部
// works. Gives why nothing stopped, when nothing did.
std::optional<QString> stop_from_outside(LumettaApp& app, const QString& value);
// Carries out a request of the single-instance socket: the status answer for "status", the
// reason when a trigger or scene command had no effect.
instance::Answer run_local_command(LumettaApp& app, const instance::LocalCommand& command);

}  // namespace lumetta
