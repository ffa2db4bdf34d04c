// A real terminal for tests: a private tmux server (a socket of its own, no configuration file,
// a clean environment) with one detached session of a fixed size running one shell command.
// Tests read the screen, the pane's modes and its terminal device, type keys, and can record
// every byte the programs in the pane write. The server is killed with the object, or with this
// process when it ends without destroying the object (killed, crashed).
#pragma once

#include "support/process_reaper.h"
#include "support/wait.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

struct TmuxOptions {
    uint16_t columns = 100;
    uint16_t rows = 30;
    // Run by /bin/sh in the pane.
    std::string command;
    // "NAME=value" added to the server's (and so the pane's) environment, which otherwise holds
    // only PATH, HOME, SHELL, LANG and the sanitizer options of this process.
    std::vector<std::string> env;
    // Every byte the pane's programs write is appended here, from their first byte on.
    std::optional<std::string> recordPath;
};

class TmuxTerminal {
public:
    explicit TmuxTerminal(const TmuxOptions& options);
    ~TmuxTerminal();
    TmuxTerminal(const TmuxTerminal&) = delete;
    TmuxTerminal& operator=(const TmuxTerminal&) = delete;

    // The session came up.
    bool started() const { return started_; }
    // Runs a tmux command against this server; its standard output, or nullopt when it failed.
    std::optional<std::string> tmux(std::vector<std::string> args) const;
    // The visible screen as text, one line per row, trailing spaces cut.
    std::string screen() const;
    // A format of the pane, for example "#{alternate_on}".
    std::string paneFormat(const std::string& format) const;
    // The pane's terminal device ("/dev/pts/N").
    std::string paneTty() const { return paneFormat("#{pane_tty}"); }
    // Keys as tmux names them ("q", "Enter", "C-c"); -l sends the text literally.
    void sendKeys(const std::vector<std::string>& keys, bool literal = false) const;
    // Types the text as it is, then presses Enter: a line submitted as a user would.
    void typeLine(const std::string& text) const;
    // Polls the screen until it contains `text`.
    bool waitForScreen(const std::string& text, int timeoutMs = 10000) const;
    // How many times `text` shows on the screen now.
    size_t shownTimes(std::string_view text) const;

private:
    std::string socket_;
    std::string socketPath_;
    std::vector<std::string> env_;
    bool started_ = false;
    std::optional<EndWithThisProcess> reaping_;
};

// `stty -a` of a terminal device, read from outside the pane (readable in a failure message).
std::string sttyOf(const std::string& tty);

} // namespace vesk::test
