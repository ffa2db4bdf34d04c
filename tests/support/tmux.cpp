/*
 * Drives a private tmux server with one client run per call. The constructor starts a detached
 * session, and every query or keystroke goes through tmux(), which runs the client on this
 * object's socket name with a fixed environment and a ten-second limit. Once the session is up,
 * its socket path goes to an EndWithThisProcess so the server dies with the program. The
 * destructor kills the server itself and removes the socket file.
 */
#include "support/tmux.h"

#include "platform/process.h"
#include "support/sanitizer.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace vesk::test {

namespace {

constexpr int64_t kCommandTimeoutNs = 10'000'000'000;

// The process id keeps two programs apart and the counter keeps two terminals of one program
// apart, as in "vesk-test-4242-0", then "vesk-test-4242-1".
std::string uniqueSocket() {
    static std::atomic<int> counter{0};
    return "vesk-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Builds the server's whole environment: fixed SHELL, LANG and TERM, PATH and HOME only when set
// here, then the sanitizer options, with the caller's entries last.
std::vector<std::string> serverEnv(const std::vector<std::string>& extra) {
    std::vector<std::string> env = {"SHELL=/bin/sh", "LANG=C.UTF-8", "TERM=xterm-256color"};
    for (const char* name : {"PATH", "HOME"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    for (std::string& option : sanitizerEnv())
        env.push_back(std::move(option));
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Each ' closes the quote, adds an escaped quote and reopens, so it's becomes 'it'\''s' for sh.
std::string singleQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

TmuxTerminal::TmuxTerminal(const TmuxOptions& options)
    : socket_(uniqueSocket()), env_(serverEnv(options.env)) {
    std::vector<std::string> args = {"new-session",  "-d",
                                     "-x",           std::to_string(options.columns),
                                     "-y",           std::to_string(options.rows),
                                     options.command};
    // In the same command list: the server reads nothing from the pane before the pipe is on.
    if (options.recordPath)
        args.insert(args.end(),
                    {";", "pipe-pane", "-o", "cat >> " + singleQuoted(*options.recordPath)});
    // socket_path is asked for only once the session is up; when start fails, socketPath_ stays
    // empty and the destructor unlinks nothing.
    started_ = tmux(args).has_value();
    if (started_) {
        socketPath_ = paneFormat("#{socket_path}");
        reaping_.emplace("tmux -S " + singleQuoted(socketPath_) + " kill-server; rm -f " +
                         singleQuoted(socketPath_));
    }
}

// Members are destroyed after this body, so reaping_ drops its command only after the server has
// been killed here.
TmuxTerminal::~TmuxTerminal() {
    (void)tmux({"kill-server"});
    // The server leaves its socket file behind.
    if (!socketPath_.empty())
        ::unlink(socketPath_.c_str());
}

std::optional<std::string> TmuxTerminal::tmux(std::vector<std::string> args) const {
    ProcessSpec spec;
    spec.argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = env_;
    spec.timeoutNs = kCommandTimeoutNs;
    auto result = runProcess(spec);
    if (!result || !result->succeeded())
        return std::nullopt;
    return result->out;
}

std::string TmuxTerminal::screen() const {
    return tmux({"capture-pane", "-p"}).value_or("");
}

std::string TmuxTerminal::paneFormat(const std::string& format) const {
    std::string out = tmux({"display-message", "-p", format}).value_or("");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void TmuxTerminal::sendKeys(const std::vector<std::string>& keys, bool literal) const {
    std::vector<std::string> args = {"send-keys"};
    if (literal)
        args.push_back("-l");
    args.insert(args.end(), keys.begin(), keys.end());
    (void)tmux(args);
}

void TmuxTerminal::typeLine(const std::string& text) const {
    // Sent literally so that text such as "Enter" is typed as letters; the second call names the
    // Enter key.
    sendKeys({text}, true);
    sendKeys({"Enter"});
}

bool TmuxTerminal::waitForScreen(const std::string& text, int timeoutMs) const {
    return waitUntil([&] { return screen().find(text) != std::string::npos; }, timeoutMs, 20);
}

size_t TmuxTerminal::shownTimes(std::string_view text) const {
    const std::string shown = screen();
    size_t count = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" shows twice in "aaa".
    for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1))
        ++count;
    return count;
}

std::string sttyOf(const std::string& tty) {
    ProcessSpec spec;
    spec.argv = {"stty", "-a", "-F", tty};
    spec.timeoutNs = kCommandTimeoutNs;
    auto result = runProcess(spec);
    if (!result || !result->succeeded())
        return "<stty failed>";
    return result->out;
}

} // namespace vesk::test
