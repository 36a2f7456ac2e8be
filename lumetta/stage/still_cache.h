#pragma once
// Still pictures shown before, decoded and ready, so a cue fired again shows its picture
// without reading its file: kept by path, size and change time, the least recently shown
// going first once they pass a memory budget.
#include <QImage>
#include <QSize>
#include <QString>
#include <list>
#include <optional>

namespace lumetta::stage {

struct StillKey {
    QString path;
    qint64 bytes = 0;
    qint64 modified_ms = 0;
    bool operator==(const StillKey&) const = default;
};

struct Still {
    QImage frame;      // as the stage holds its source
    QSize stored;      // the file's own size
    int divisor = 1;   // read at stored / divisor (JPEG), 1 when read whole
    QSize fitted_for;  // the canvas fitted was drawn for; empty when none
    QImage fitted;     // frame fitted whole to that canvas
};

class StillCache {
public:
    static constexpr qint64 BUDGET_BYTES = qint64(128) << 20;
    explicit StillCache(qint64 budget_bytes = BUDGET_BYTES) : _budget(budget_bytes) {}

    // The still for key when one was kept that is sharp enough for a stage that can show
    // need (a copy read reduced for a smaller stage is not), now the most recently used.
    std::optional<Still> find(const StillKey& key, QSize need);
    // Keeps still for key, in place of any other version of that path.
    void put(const StillKey& key, Still still);
    // Adds the drawing of key's frame fitted to canvas, when key is kept.
    void put_fitted(const StillKey& key, QSize canvas, QImage fitted);
    void clear();

    qint64 bytes() const { return _bytes; }
    std::size_t count() const { return _entries.size(); }

private:
    static qint64 cost(const Still& still);
    void _trim();

    struct Entry {
        StillKey key;
        Still still;
    };
    std::list<Entry> _entries;  // most recently used first
    qint64 _budget;
    qint64 _bytes = 0;
};

}  // namespace lumetta::stage
