// The sound engine on Windows: the Media Control Interface, driven by its command strings
// (the OS's own interface). Every sound is an MCI device instance under a fresh alias.
#include "audio/sound_engine.h"
#include "common/ids.h"

#include <windows.h>
#include <mmsystem.h>

#include <map>
#include <string>
#include <utility>

namespace lumetta {

namespace {

using SendStringW = MCIERROR(WINAPI*)(LPCWSTR, LPWSTR, UINT, HWND);
using GetErrorStringW = BOOL(WINAPI*)(MCIERROR, LPWSTR, UINT);

constexpr UINT REPLY_CHARS = 512;

QString new_alias() { return QStringLiteral("cue_") + QString::fromStdString(new_id().substr(0, 10)); }

class MciSoundEngine final : public SoundEngine {
public:
    MciSoundEngine(HMODULE winmm, SendStringW send, GetErrorStringW error)
        : _winmm(winmm), _send(send), _error(error) {}
    ~MciSoundEngine() override {
        stop_all();
        FreeLibrary(_winmm);
    }

    // The system's default device only, and no tone of its own.
    SoundCapabilities capabilities() const override { return {}; }

    // MCI has no fades, loop or gain of ours: the sound plays as it is and ends by itself
    // (so it reports its length, and the player closes it as any other).
    PlayResult play(const QString& path, int level, const PlayOptions& options = {}) override {
        (void)options;
        const QString alias = new_alias();
        // No device type: MCI chooses it from the extension; the quotes keep blanks in.
        const auto [open_code, open_text] =
            send(QStringLiteral("open \"") + path + QStringLiteral("\" alias ") + alias);
        if (open_code != 0) return PlayResult{0, PlayResult::Failure::OPEN, open_text};
        // A device that rejects the volume still plays, at its own level.
        send(QStringLiteral("setaudio ") + alias + QStringLiteral(" volume to ") + QString::number(level));
        // No "wait": returns as soon as playback has begun.
        const auto [play_code, play_text] = send(QStringLiteral("play ") + alias + QStringLiteral(" from 0"));
        if (play_code != 0) {
            send(QStringLiteral("close ") + alias);
            return PlayResult{0, PlayResult::Failure::START, play_text};
        }
        const SoundHandle handle = ++_last_handle;
        _aliases.emplace(handle, alias);
        return PlayResult{handle, PlayResult::Failure::NONE, {}};
    }

    std::optional<long long> length_ms(SoundHandle sound) override {
        auto found = _aliases.find(sound);
        if (found == _aliases.end()) return std::nullopt;
        // Milliseconds: MCI's default time format, never changed here.
        const auto [code, reply] = send(QStringLiteral("status ") + found->second + QStringLiteral(" length"));
        if (code != 0) return std::nullopt;
        return length_from_reply(reply);
    }

    void set_volume(SoundHandle sound, int level) override {
        auto found = _aliases.find(sound);
        if (found != _aliases.end())
            send(QStringLiteral("setaudio ") + found->second + QStringLiteral(" volume to ") + QString::number(level));
    }

    void stop(SoundHandle sound) override {
        auto found = _aliases.find(sound);
        if (found == _aliases.end()) return;
        send(QStringLiteral("stop ") + found->second);
        send(QStringLiteral("close ") + found->second);
        _aliases.erase(found);
    }

    void stop_all() override {
        const std::map<SoundHandle, QString> open = std::exchange(_aliases, {});
        for (const auto& [handle, alias] : open) {
            send(QStringLiteral("stop ") + alias);
            send(QStringLiteral("close ") + alias);
        }
    }

private:
    // Code 0 and MCI's reply, or the code and MCI's description of the failure.
    std::pair<int, QString> send(const QString& command) {
        const std::wstring wide = command.toStdWString();
        wchar_t reply[REPLY_CHARS] = {};
        const MCIERROR code = _send(wide.c_str(), reply, REPLY_CHARS, nullptr);
        if (code != 0) {
            wchar_t text[REPLY_CHARS] = {};
            _error(code, text, REPLY_CHARS);
            return {static_cast<int>(code), QString::fromWCharArray(text)};
        }
        return {0, QString::fromWCharArray(reply)};
    }

    HMODULE _winmm;
    SendStringW _send;
    GetErrorStringW _error;
    std::map<SoundHandle, QString> _aliases;
    SoundHandle _last_handle = 0;
};

template <typename F>
F bind(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

// MCI keeps nothing decoded; the budget is of no use here.
std::unique_ptr<SoundEngine> make_sound_engine(long long) {
    // Bound at run time: a system without winmm gets no engine instead of failing to start.
    HMODULE winmm = LoadLibraryW(L"winmm.dll");
    if (!winmm) return nullptr;
    auto send = bind<SendStringW>(winmm, "mciSendStringW");
    auto error = bind<GetErrorStringW>(winmm, "mciGetErrorStringW");
    if (!send || !error) {
        FreeLibrary(winmm);
        return nullptr;
    }
    return std::make_unique<MciSoundEngine>(winmm, send, error);
}

}  // namespace lumetta
