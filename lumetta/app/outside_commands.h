#pragma once
// Commands that reach the engine as words from outside the program: the control service's
// and those of the single-instance socket (lumetta --trigger ..., a later start).
#include "common/json_text.h"
#include "instance/local_command.h"

#include <QByteArray>
#include <QString>

namespace lumetta {

class LumettaApp;

// The state the control service and `lumetta --status` answer with.
ordered_json remote_snapshot(const LumettaApp& app);
// A cue or sequence id first, else an external code of the active scene; nothing while
// detection is paused.
void trigger_from_outside(LumettaApp& app, const QString& value);
// Switches to the scene; nothing while detection is paused.
void scene_from_outside(LumettaApp& app, const QString& value);
// Carries out a request of the single-instance socket; gives the status answer for "status",
// else nothing.
QByteArray run_local_command(LumettaApp& app, const instance::LocalCommand& command);

}  // namespace lumetta
