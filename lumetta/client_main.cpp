// `lumetta` on Linux: hands a command to the running instance with nothing but the C and C++
// runtimes loaded, and becomes the full program (lumetta-app beside it) for a plain start.
// Loading the toolkit and the media libraries would cost a command most of its time.
#include "instance/channel.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The full program's path, found from this one's wherever it was started from: beside it
// in the build folder, in its libexec folder once installed.
std::string full_program() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    const std::string path(self, static_cast<size_t>(n));
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    const std::string beside = dir + "lumetta-app";
    if (access(beside.c_str(), X_OK) == 0) return beside;
    return dir + LUMETTA_APP_FROM_BIN "/lumetta-app";
}

}  // namespace

int main(int argc, char** argv) {
    namespace instance = lumetta::instance;
    const instance::CommandLine line = instance::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (line.action != instance::CommandLine::Action::start) return instance::run_command_line(line);
    // A second start only brings the running one forward: no need to load the full program.
    if (instance::send_request(instance::channel_name(), {instance::CommandWord::show, {}}, 3000).state ==
        instance::Reply::State::answered)
        return 0;
    // Same process, same arguments: whoever started us (a test, a script) keeps its handle.
    // The full program takes the lock, or asks again while a first start is still coming up.
    const std::string program = full_program();
    if (!program.empty()) execv(program.c_str(), argv);
    std::fprintf(stderr, "無法啟動 %s：%s\n", program.empty() ? "lumetta-app" : program.c_str(), std::strerror(errno));
    return 1;
}
