#pragma once
// How a cue's sound plays when it is pressed, as the cue's "play_mode" word holds it.
#include <QString>
#include <array>
#include <string_view>

namespace lumetta {

enum class PlayMode {
    overlap,  // each press starts another copy
    restart,  // a press stops the copy still playing (fading out) and starts again
    toggle,   // a press while it plays stops it and does nothing else
    loop,     // repeats until pressed again, stopped, or everything is stopped
};

struct PlayModeWord {
    PlayMode mode;
    std::string_view word;  // in the file
    const char* label;      // on screen
};
inline constexpr std::array<PlayModeWord, 4> PLAY_MODES{{
    {PlayMode::overlap, "overlap", "重疊播放"},
    {PlayMode::restart, "restart", "從頭重播"},
    {PlayMode::toggle, "toggle", "再按停止"},
    {PlayMode::loop, "loop", "循環播放"},
}};

// The mode a word names; a word of no mode plays as overlap.
PlayMode play_mode_of(std::string_view word);
std::string_view play_mode_word(PlayMode mode);
QString play_mode_label(PlayMode mode);

// The range a fade may take, in milliseconds; a stored value outside it is taken at its end.
inline constexpr long long FADE_MAX_MS = 10000;
int fade_ms(long long stored);

}  // namespace lumetta
