#pragma once
// Whether a hotkey about to be saved is already held by another binding. The first of two
// equal bindings wins, so a clash silently leaves one of them deaf: editors ask first.
#include <QString>
#include <optional>
#include <string>

class QWidget;

namespace lumetta {

class LumettaApp;

// Which bindings a hotkey competes with: a cue only with its own scene's cues; a scene, a
// sequence or a system hotkey, bound whatever scene is active, with every cue.
enum class ClashScope { one_scene, every_scene };

// The name of the first other binding that holds hotkey, as shown to the user; own_id is the
// edited record's (or the system hotkey's) id.
std::optional<QString> hotkey_clash(const LumettaApp& app, const QString& hotkey, ClashScope scope,
                                    const std::string& scene_id, const std::string& own_id);

// The question the editors ask about a clash: its title and text.
QString hotkey_clash_title();
QString hotkey_clash_question(const QString& holder);

// The question the editors ask before saving a hotkey without Ctrl, Alt or Win that types (a
// letter, a digit): grabbed system-wide, it takes that key from every other program.
QString bare_key_title();
QString bare_key_question();

}  // namespace lumetta
