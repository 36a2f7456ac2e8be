#pragma once
// Reads the cues' still pictures ahead, on a thread of its own below the event loop's
// priority, so that a cue's first firing finds its picture decoded and fitted: at most
// MAX_FILES files and a byte budget; GIFs, animations and unreadable files are left for the
// firing, which reports them.
#include "common/stoppable_thread.h"
#include "stage/still_cache.h"

#include <QImage>
#include <QSize>
#include <QStringList>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumetta::stage {

// A picture as the stage holds its source: FRAME_FORMAT, opaque pixels relabelled in place
// when the frame is its own. False when it could not be (out of memory, say).
bool make_frame_format(QImage& frame);

// The still picture at path read for a stage that can show need and has canvas now (its
// fitted drawing comes with it when canvas is not empty); nothing for an animation, a GIF or
// a file that cannot be read whole.
std::optional<Still> read_still(const QString& path, QSize need, QSize canvas);

struct PreparedStill {
    StillKey key;
    Still still;
};

class ImagePreparer {
public:
    static constexpr int MAX_FILES = 64;
    ImagePreparer(QStringList paths, QSize need, QSize canvas, qint64 budget_bytes);
    ImagePreparer(const ImagePreparer&) = delete;
    ImagePreparer& operator=(const ImagePreparer&) = delete;

    // What is ready since the last call, in the order read.
    std::vector<PreparedStill> take();
    bool ended() const { return _thread.ended(); }
    void stop() { _thread.stop(); }
    bool join_for(std::chrono::milliseconds limit) { return _thread.join_for(limit); }

private:
    struct Ready {
        std::mutex mutex;
        std::vector<PreparedStill> items;
    };
    std::shared_ptr<Ready> _ready;
    StoppableThread _thread;  // last: stopped and waited for before the rest goes
};

}  // namespace lumetta::stage
