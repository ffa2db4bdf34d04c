/*
 * Logs raw terminal input to a file as upper-case hexadecimal lines, creating the file lazily on
 * the first chunk and again after each close.
 */
#include "terminal/input_log.h"

#include "platform/files.h"
#include "platform/log_file.h"
#include "platform/stdio.h"

namespace vesk {

namespace {
constexpr size_t kPathLimit = 512;
// 100 bytes of hexadecimal per line keep every line well inside 256 bytes.
constexpr size_t kBytesPerLine = 100;
} // namespace

InputLog::InputLog(std::optional<std::string> path) {
    if (path && !path->empty() && path->size() < kPathLimit)
        path_ = std::move(path);
}

InputLog::~InputLog() {
    close();
}

std::string formatInputLogLines(char tag, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // A do-while, so an empty chunk still yields one n=0 line; a chunk of 250 bytes becomes lines
    // of 100, 100 and 50.
    do {
        std::string_view piece = bytes.substr(0, kBytesPerLine);
        bytes.remove_prefix(piece.size());
        out += '[';
        out += tag;
        out += "] tty n=" + std::to_string(piece.size()) + " -> ";
        for (unsigned char c : piece) {
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        out += '\n';
    } while (!bytes.empty());
    return out;
}

void InputLog::logInput(char tag, std::string_view bytes) {
    if (!path_ || bytes.empty() || secret_.load())
        return;
    // Only the first call after construction or close tries to create the file; a failure leaves
    // fd_ at -1 and drops chunks until close resets armed_.
    if (!armed_.exchange(true)) {
        auto fd = createLogFile(*path_);
        fd_ = fd ? *fd : -1;
    }
    if (fd_ < 0)
        return;
    (void)writeAllFd(fd_, formatInputLogLines(tag, bytes));
}

void InputLog::close() {
    if (fd_ >= 0)
        (void)closeFile(fd_);
    fd_ = -1;
    armed_.store(false);
}

} // namespace vesk
