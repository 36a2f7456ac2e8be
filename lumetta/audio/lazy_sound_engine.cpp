#include "audio/lazy_sound_engine.h"

#include <QTimer>

namespace lumetta {

LazySoundEngine::LazySoundEngine(Make make, Preload preload)
    : _make(std::move(make)),
      _preload(std::move(preload)),
      _alive(std::make_shared<Home>()),
      _home(std::make_unique<QObject>()) {
    // Loaded ahead on the worker once the event loop runs, so start-up neither waits for it
    // nor shares the loader with it; the engine (and its device, shortly after) is then ready
    // by the first press, as it was when it came with the program.
    QTimer::singleShot(LOAD_AHEAD_DELAY_MS, _home.get(), [this] { _load_ahead(); });
}

void LazySoundEngine::_load_ahead() {
    if (_preloading || _tried) return;
    _preloading = true;
    _preload([this, alive = _alive, home = _home.get()] {
        // Back on the event loop's thread; dropped if this engine has gone meanwhile (a
        // posted call dies with home).
        std::lock_guard lock(alive->mutex);
        if (alive->alive)
            QMetaObject::invokeMethod(
                home, [this] { engine(); }, Qt::QueuedConnection);
    });
}

LazySoundEngine::~LazySoundEngine() {
    std::lock_guard lock(_alive->mutex);
    _alive->alive = false;
}

SoundEngine* LazySoundEngine::engine() const {
    if (_tried) return _engine.get();
    _tried = true;
    _engine = _make(&_reason);
    if (!_engine) return nullptr;
    // What was told before, in the order the engine would have heard it.
    if (_failure) _engine->set_failure_listener(_failure);
    if (_notice) _engine->set_notice_listener(_notice);
    if (_route) _engine->set_route(*_route);
    if (_loudness_cache) _engine->set_loudness_cache(*_loudness_cache);
    if (_loudness) _engine->set_loudness(_loudness->first, _loudness->second);
    if (!_warm.isEmpty()) _engine->warm(_warm);
    return _engine.get();
}

SoundCapabilities LazySoundEngine::capabilities() const {
    SoundEngine* e = engine();
    return e ? e->capabilities() : SoundCapabilities{};
}

PlayResult LazySoundEngine::play(const QString& path, int level, const PlayOptions& options) {
    if (SoundEngine* e = engine()) return e->play(path, level, options);
    return {0, PlayResult::Failure::OPEN, _reason};
}

std::optional<long long> LazySoundEngine::length_ms(SoundHandle sound) {
    return _engine ? _engine->length_ms(sound) : std::nullopt;
}

// Handles come only from a made engine: before that there is nothing to change.
void LazySoundEngine::set_volume(SoundHandle sound, int level) {
    if (_engine) _engine->set_volume(sound, level);
}
void LazySoundEngine::stop(SoundHandle sound) {
    if (_engine) _engine->stop(sound);
}
void LazySoundEngine::stop_all() {
    if (_engine) _engine->stop_all();
}

void LazySoundEngine::set_failure_listener(FailureListener listener) {
    if (_engine)
        _engine->set_failure_listener(std::move(listener));
    else
        _failure = std::move(listener);
}

void LazySoundEngine::set_route(const SoundRoute& route) {
    if (_engine)
        _engine->set_route(route);
    else
        _route = route;
}

QStringList LazySoundEngine::output_devices() {
    SoundEngine* e = engine();
    return e ? e->output_devices() : QStringList{};
}

std::optional<QString> LazySoundEngine::play_test_tone() {
    SoundEngine* e = engine();
    return e ? e->play_test_tone() : std::optional<QString>(_reason);
}

void LazySoundEngine::set_notice_listener(NoticeListener listener) {
    if (_engine)
        _engine->set_notice_listener(std::move(listener));
    else
        _notice = std::move(listener);
}

void LazySoundEngine::set_loudness(bool normalize, int target_lufs) {
    if (_engine)
        _engine->set_loudness(normalize, target_lufs);
    else
        _loudness = std::pair{normalize, target_lufs};
}

void LazySoundEngine::set_loudness_cache(const std::filesystem::path& file) {
    if (_engine)
        _engine->set_loudness_cache(file);
    else
        _loudness_cache = file;
}

void LazySoundEngine::warm(const QStringList& paths) {
    if (_tried) {
        if (_engine) _engine->warm(paths);
        return;
    }
    _warm = paths;  // handed on once the engine is made
}

int LazySoundEngine::warming() const { return _engine ? _engine->warming() : int(_warm.size()); }

long long LazySoundEngine::memory_in_use() const { return _engine ? _engine->memory_in_use() : 0; }

}  // namespace lumetta
