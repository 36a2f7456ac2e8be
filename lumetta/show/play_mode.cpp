/*
 * Searches the PLAY_MODES table by word or by mode, with a fallback when no entry matches, and
 * limits stored fades.
 */
#include "show/play_mode.h"

#include <algorithm>

namespace lumetta {

PlayMode play_mode_of(std::string_view word) {
    for (const PlayModeWord& m : PLAY_MODES)
        if (m.word == word) return m.mode;
    return PlayMode::overlap;
}

std::string_view play_mode_word(PlayMode mode) {
    for (const PlayModeWord& m : PLAY_MODES)
        if (m.mode == mode) return m.word;
    return PLAY_MODES.front().word;
}

QString play_mode_label(PlayMode mode) {
    for (const PlayModeWord& m : PLAY_MODES)
        if (m.mode == mode) return QString::fromUtf8(m.label);
    return QString::fromUtf8(PLAY_MODES.front().label);
}

// Clamped before the cast, so the result fits an int: -5 gives 0 and 12000 gives 10000.
int fade_ms(long long stored) { return int(std::clamp<long long>(stored, 0, FADE_MAX_MS)); }

}  // namespace lumetta
