/*
 * Keeps decoded pictures in a list ordered by last use, with a running byte total beside it. find
 * moves a hit to the front; put and put_fitted raise the total and then trim from the back. A
 * still's cost must come off the total before it changes or goes.
 */
#include "stage/still_cache.h"

#include "stage/stage_logic.h"

namespace lumetta::stage {

qint64 StillCache::cost(const Still& still) { return still.frame.sizeInBytes() + still.fitted.sizeInBytes(); }

std::optional<Still> StillCache::find(const StillKey& key, QSize need) {
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (!(it->key == key)) continue;
        // A copy read at divisor 4 is a miss once need calls for 2; the entry stays until put
        // replaces it.
        if (it->still.divisor > 1 && jpeg_read_divisor(it->still.stored, need) < it->still.divisor) return std::nullopt;
        _entries.splice(_entries.begin(), _entries, it);
        return _entries.front().still;
    }
    return std::nullopt;
}

void StillCache::put(const StillKey& key, Still still) {
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (it->key.path == key.path) {
            _bytes -= cost(it->still);
            it = _entries.erase(it);
        } else {
            ++it;
        }
    }
    // Taken before the move below hands the images away.
    const qint64 size = cost(still);
    // One picture may not push out all the others.
    if (still.frame.isNull() || size > _budget / 2) return;
    _entries.push_front({key, std::move(still)});
    _bytes += size;
    _trim();
}

void StillCache::put_fitted(const StillKey& key, QSize canvas, QImage fitted) {
    for (Entry& e : _entries) {
        if (!(e.key == key)) continue;
        _bytes -= cost(e.still);
        e.still.fitted_for = canvas;
        e.still.fitted = std::move(fitted);
        _bytes += cost(e.still);
        _trim();
        // Trimming may have erased e, so the loop must not go on.
        return;
    }
}

void StillCache::clear() {
    _entries.clear();
    _bytes = 0;
}

void StillCache::_trim() {
    while (_bytes > _budget && !_entries.empty()) {
        _bytes -= cost(_entries.back().still);
        _entries.pop_back();
    }
}

}  // namespace lumetta::stage
