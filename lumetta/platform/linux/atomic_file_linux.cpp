#include "platform/atomic_file.h"
#include "platform/native_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetta::platform {

namespace {
std::string describe(int err, const std::filesystem::path& path) {
    return "[Errno " + std::to_string(err) + "] " + system_error_text(err) + ": '" + path_text(path) + "'";
}
}  // namespace

std::optional<std::string> replace_file_atomically(const std::filesystem::path& path,
                                                   const std::filesystem::path& tmp_path,
                                                   std::initializer_list<std::string_view> pieces, bool owner_only) {
    const mode_t mode = owner_only ? 0600 : 0644;
    // Failures name the file being replaced: the temporary one is ours, not the user's.
    int fd = ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return describe(errno, path);
    // A half-written temporary file would only take disk space from the next try.
    auto fail = [&](int err, bool open) {
        if (open) ::close(fd);
        ::unlink(tmp_path.c_str());
        return describe(err, path);
    };
    // An older temporary file may have other permissions.
    if (owner_only) ::fchmod(fd, 0600);
    for (const std::string_view bytes : pieces) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno, true);
            }
            done += static_cast<std::size_t>(n);
        }
    }
    if (::fsync(fd) != 0) return fail(errno, true);
    if (::close(fd) != 0) return fail(errno, false);
    if (::rename(tmp_path.c_str(), path.c_str()) != 0) return fail(errno, false);
    // Make the rename itself durable.
    int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

}  // namespace lumetta::platform
