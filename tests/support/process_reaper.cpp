#include "support/process_reaper.h"

#include "platform/process.h"

#include <memory>
#include <mutex>

namespace vesk::test {
namespace {

// Lines "+command" and "-command" over a pipe only this program holds; when the pipe ends, the
// commands added and not taken back run.
constexpr const char* kWatcher = R"(
{ command = substr($0, 2) }
/^\+/ { live[command] = 1 }
/^-/ { delete live[command] }
END { for (command in live) system("(" command ") >/dev/null 2>&1") }
)";

void tellWatcher(char sign, const std::string& command) {
    static std::mutex guard;
    static std::unique_ptr<PipedChild> watcher;
    std::lock_guard lock(guard);
    if (!watcher) {
        PipedChildSpec spec;
        spec.argv = {"setsid", "-f", "awk", kWatcher};
        auto started = PipedChild::start(spec);
        if (!started)
            return;
        watcher = std::move(*started);
    }
    (void)watcher->writeAll(sign + command + "\n", [] { return false; });
}

} // namespace

EndWithThisProcess::EndWithThisProcess(std::string command) : command_(std::move(command)) {
    tellWatcher('+', command_);
}

EndWithThisProcess::~EndWithThisProcess() {
    tellWatcher('-', command_);
}

std::string killGroupCommand(int pgid) {
    return "kill -KILL -- -" + std::to_string(pgid);
}

} // namespace vesk::test
