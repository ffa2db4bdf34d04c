// The input log: with VESK_INPUT_LOG naming a file, every chunk of terminal input read is
// written there as one line per chunk piece, "[" tag "] tty n=" count " -> " and the bytes in
// upper-case hexadecimal, for debugging what a terminal really sends. The file is created (or
// emptied) 0600 on the first read after start or after each terminal restore.
//
// While a secret is being typed (the login flow sets the flag around its prompt) nothing is
// logged at all.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

class InputLog {
public:
    // `path`: the value of VESK_INPUT_LOG; none, empty or 512 bytes and longer switch logging
    // off.
    explicit InputLog(std::optional<std::string> path);
    ~InputLog();
    InputLog(const InputLog&) = delete;
    InputLog& operator=(const InputLog&) = delete;

    void logInput(char tag, std::string_view bytes);
    // Closes the file; the next logInput creates it afresh (the terminal was restored).
    void close();

    // Set while the user types a secret (an API key at a login prompt). May be set from any
    // thread.
    void setSecretInput(bool typingSecret) { secret_.store(typingSecret); }
    bool secretInput() const { return secret_.load(); }

private:
    std::optional<std::string> path_;
    int fd_ = -1;
    std::atomic<bool> armed_{false};
    std::atomic<bool> secret_{false};
};

// The log lines for one chunk: at most 256 bytes each, long chunks spread over several lines.
std::string formatInputLogLines(char tag, std::string_view bytes);

} // namespace vesk
