#include "platform/process.h"

#include "platform/exit_watcher.h"
#include "platform/signals.h"
#include "platform/stdio.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace vesk {
namespace {

constexpr int kPollMs = 10;
constexpr size_t kChunkBytes = 8192;
// Reads per pipe and poll round; bounds how long a flood of output delays the abort check.
constexpr int kReadsPerRound = 64;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Both ends of a pipe, closed on every path.
struct PipePair {
    int read = -1;
    int write = -1;
    ~PipePair() {
        closeFd(read);
        closeFd(write);
    }
    // `aboveStandardStreams`: both ends get descriptors above 2, so that no redirect of a child's
    // standard streams lands on them.
    bool open(bool aboveStandardStreams = false) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read = fds[0];
        write = fds[1];
        for (int* end : {&read, &write}) {
            if (!aboveStandardStreams || *end > 2)
                continue;
            int moved = ::fcntl(*end, F_DUPFD_CLOEXEC, 3);
            ::close(*end);
            *end = moved;
            if (moved < 0)
                return false;
        }
        return true;
    }
};

void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Writing to a child that has gone away raises SIGPIPE; it is blocked on this thread for the
// run and a pending one is consumed, so it ends the write instead of the program, whether or not
// the program ignores SIGPIPE.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~SigpipeGuard() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    void consumePending() {
        if (sigismember(&old_, SIGPIPE))
            return; // blocked before us: not ours to take
        timespec zero{};
        while (::sigtimedwait(&set_, nullptr, &zero) == SIGPIPE) {
        }
    }

private:
    sigset_t set_;
    sigset_t old_;
};

// Children run in sessions of their own, so the terminal's Ctrl+C, a hang-up or a kill of this
// program no longer reaches them: without this they would run on, orphaned, after the program is
// gone. The groups alive right now sit in these slots (0 when free) for the termination clean-up,
// which kills them before the program dies of the signal.
constexpr size_t kLiveGroupSlots = 64;
std::array<std::atomic<pid_t>, kLiveGroupSlots> gLiveGroups{};

void killLiveGroups() noexcept {
    for (auto& slot : gLiveGroups)
        if (pid_t group = slot.load(std::memory_order_relaxed); group > 0)
            ::kill(-group, SIGKILL);
}

// Holds a child's group in a slot, and with the exit watcher (which ends it after a kill -9 of this
// program), for as long as the exchange with it runs.
class LiveGroup {
public:
    explicit LiveGroup(pid_t group) : group_(group) {
        watchProcessGroup(group);
        for (auto& slot : gLiveGroups) {
            pid_t free = 0;
            if (slot.compare_exchange_strong(free, group)) {
                slot_ = &slot;
                return;
            }
        }
    }
    ~LiveGroup() {
        if (slot_)
            slot_->store(0);
        unwatchProcessGroup(group_);
    }
    LiveGroup(const LiveGroup&) = delete;
    LiveGroup& operator=(const LiveGroup&) = delete;

private:
    pid_t group_;
    std::atomic<pid_t>* slot_ = nullptr;
};

// What a new child does with its standard streams and working folder before its program starts,
// prepared in full by the parent: between the fork and the exec the child only makes system
// calls (no allocation, no lock), as the child of a threaded program must.
struct ChildPlan {
    struct Redirect {
        int target;                 // 0, 1 or 2
        int from = -1;              // a descriptor duplicated onto it, or
        const char* path = nullptr; // a file opened onto it (a string literal)
        int flags = 0;
    };
    std::vector<Redirect> redirects;
    const char* cwd = nullptr;

    void duplicate(int from, int target) { redirects.push_back({target, from}); }
    void open(int target, const char* path, int flags) {
        redirects.push_back({target, -1, path, flags});
    }
};

struct OutputPipe {
    int fd = -1;
    ProcessStream stream;
};

class Exchange {
public:
    Exchange(const ProcessSpec& spec, pid_t pid, int stdinFd, int outFd, int errFd)
        : spec_(spec), pid_(pid), stdinFd_(stdinFd) {
        pipes_[0] = {outFd, ProcessStream::Stdout};
        pipes_[1] = {errFd, ProcessStream::Stderr};
        if (stdinFd_ >= 0) {
            setNonBlocking(stdinFd_);
            if (!spec_.stdinData || spec_.stdinData->empty())
                closeFd(stdinFd_);
        }
        for (auto& p : pipes_)
            if (p.fd >= 0)
                setNonBlocking(p.fd);
    }

    ~Exchange() {
        closeFd(stdinFd_);
        for (auto& p : pipes_)
            closeFd(p.fd);
    }

    ProcessResult run() {
        const int64_t start = nowNs();
        bool stop = false;
        std::optional<int64_t> exitedAt;
        for (;;) {
            pollOnce(kPollMs);
            reapIfExited();
            if (spec_.isAborted && spec_.isAborted())
                stop = true;
            if (spec_.timeoutNs && nowNs() - start >= *spec_.timeoutNs)
                stop = true;
            if (stop)
                break;
            if (!outputOpen() && reaped_)
                break;
            if (reaped_ && spec_.exitGraceMs) {
                // What the child left running holds the pipes: read it a little longer, then
                // let it be (it keeps running, as it would after a shell in a terminal).
                if (!exitedAt)
                    exitedAt = nowNs();
                if (nowNs() - *exitedAt >= *spec_.exitGraceMs * 1'000'000) {
                    for (auto& p : pipes_)
                        if (p.fd >= 0)
                            drainPipeInBackground(std::exchange(p.fd, -1));
                    break;
                }
            }
        }
        closeFd(stdinFd_);
        if (stop) {
            result_.stopped = true;
            result_.timedOut = spec_.timeoutNs && nowNs() - start >= *spec_.timeoutNs;
            result_.aborted = spec_.isAborted && spec_.isAborted();
            killGroup();
            drain(spec_.drainAfterStopMs);
        }
        if (reaped_ && !statusUnreadable_) {
            if (WIFEXITED(status_))
                result_.exitCode = static_cast<uint8_t>(WEXITSTATUS(status_));
            else if (WIFSIGNALED(status_))
                result_.signal = WTERMSIG(status_);
        }
        return std::move(result_);
    }

private:
    bool outputOpen() const { return pipes_[0].fd >= 0 || pipes_[1].fd >= 0; }

    void pollOnce(int timeoutMs) {
        std::array<pollfd, 3> fds{};
        nfds_t n = 0;
        for (auto& p : pipes_)
            if (p.fd >= 0)
                fds[n++] = {p.fd, POLLIN, 0};
        if (stdinFd_ >= 0)
            fds[n++] = {stdinFd_, POLLOUT, 0};
        int ready = ::poll(n ? fds.data() : nullptr, n, timeoutMs);
        if (ready <= 0)
            return;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == stdinFd_)
                writeInput();
            else
                for (auto& p : pipes_)
                    if (p.fd == fds[i].fd)
                        readPipe(p);
        }
    }

    void writeInput() {
        const std::string& data = *spec_.stdinData;
        while (stdinPos_ < data.size()) {
            ssize_t w = ::write(stdinFd_, data.data() + stdinPos_, data.size() - stdinPos_);
            if (w > 0) {
                stdinPos_ += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (w < 0 && errno == EPIPE)
                sigpipe_.consumePending();
            break; // the child stopped reading: the rest of the input is dropped
        }
        closeFd(stdinFd_);
    }

    void readPipe(OutputPipe& p) {
        char buf[kChunkBytes];
        for (int i = 0; i < kReadsPerRound; ++i) {
            ssize_t r = ::read(p.fd, buf, sizeof buf);
            if (r > 0) {
                keep(p.stream, std::string_view(buf, static_cast<size_t>(r)));
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            closeFd(p.fd); // end of stream, or a read error that ends it the same way
            return;
        }
    }

    void keep(ProcessStream stream, std::string_view chunk) {
        bool toErr = stream == ProcessStream::Stderr && !spec_.mergeStderr;
        std::string& target = toErr ? result_.err : result_.out;
        size_t limit = toErr ? spec_.stderrLimit : spec_.stdoutLimit;
        if (target.size() < limit)
            target.append(chunk.substr(0, limit - target.size()));
        if (spec_.onChunk)
            spec_.onChunk(stream, chunk);
    }

    void reapIfExited() {
        if (reaped_)
            return;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid_) {
            reaped_ = true;
            status_ = status;
        } else if (r < 0) {
            // The status cannot be read (someone else reaped it); nothing more to wait for.
            reaped_ = true;
            status_ = -1;
            statusUnreadable_ = true;
        }
    }

    void killGroup() {
        // The group outlives its leader while any member lives, so its id cannot be reused.
        if (::kill(-pid_, SIGKILL) != 0 && !reaped_)
            ::kill(pid_, SIGKILL);
        if (reaped_)
            return;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        reaped_ = true;
        status_ = status;
        statusUnreadable_ = r != pid_;
    }

    // Collects what is still in the pipes. A descendant that left the group may hold them open,
    // so the wait is bounded.
    void drain(int64_t boundMs) {
        const int64_t until = nowNs() + boundMs * 1'000'000;
        while (outputOpen()) {
            int64_t leftMs = (until - nowNs()) / 1'000'000;
            if (leftMs <= 0)
                break;
            pollOnce(static_cast<int>(std::min<int64_t>(leftMs, kPollMs)));
        }
    }

    const ProcessSpec& spec_;
    pid_t pid_;
    int stdinFd_;
    size_t stdinPos_ = 0;
    std::array<OutputPipe, 2> pipes_;
    bool reaped_ = false;
    bool statusUnreadable_ = false;
    int status_ = 0;
    ProcessResult result_;
    SigpipeGuard sigpipe_;
};

} // namespace

namespace {

// The signals a child starts with at their default disposition even when this program ignores
// them (a child of a program that ignores SIGPIPE still dies on a closed pipe); every caught
// signal is reset too, and the child starts with an empty mask.
bool startsAtDefault(int sig) {
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD,
                  SIGUSR1, SIGUSR2, SIGALRM, SIGWINCH})
        if (s == sig)
            return true;
    return false;
}

// The paths execvp would try for the program, in its order: the name itself when it holds a "/",
// else the name in each folder of PATH (an empty entry is the working folder).
std::vector<std::string> programCandidates(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return {name};
    const char* path = ::getenv("PATH");
    std::string_view folders = path ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    for (;;) {
        size_t colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        candidates.push_back(folder.empty() ? name : std::string(folder) + "/" + name);
        if (colon == std::string_view::npos)
            return candidates;
        folders.remove_prefix(colon + 1);
    }
}

// What a child that could not start its program was doing when it failed.
enum class SpawnStage : int { Streams, Folder, Program };

// Why the child could not start its program, for the parent: the stage and the errno.
[[noreturn]] void childFailed(int report, int error,
                              SpawnStage stage = SpawnStage::Program) noexcept {
    const int message[2] = {static_cast<int>(stage), error};
    ssize_t w;
    do {
        w = ::write(report, message, sizeof message);
    } while (w < 0 && errno == EINTR);
    exitForkedCopy(127);
}

// The child between fork and exec: a session of its own, which is also a process group of its
// own, so a stop reaches every descendant, and without a controlling terminal, so a program that
// asks for a password on /dev/tty (sudo, ssh, git) fails at once instead of reading the user's
// keys. It then waits at the gate for the parent to have registered the group, and runs nothing
// when the parent is gone first. Failures before the program runs go back as errno on `report`.
[[noreturn]] void runChild(const ChildPlan& plan, char* const* argv, char* const* envp,
                           const char* const* candidates, int gate, int report) noexcept {
    ::setsid();
    char go = 0;
    ssize_t n;
    do {
        n = ::read(gate, &go, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1)
        exitForkedCopy(127);
    for (const ChildPlan::Redirect& r : plan.redirects) {
        int fd = r.from;
        if (r.path && (fd = ::open(r.path, r.flags | O_CLOEXEC)) < 0)
            childFailed(report, errno, SpawnStage::Streams);
        if (fd == r.target) {
            if (::fcntl(fd, F_SETFD, 0) != 0) // a duplicate of itself must survive the exec
                childFailed(report, errno, SpawnStage::Streams);
        } else if (::dup2(fd, r.target) < 0) {
            childFailed(report, errno, SpawnStage::Streams);
        } else if (r.path) {
            ::close(fd);
        }
    }
    if (plan.cwd && ::chdir(plan.cwd) != 0)
        childFailed(report, errno, SpawnStage::Folder);
    // Every signal is still blocked (the parent blocked them for the fork): no handler of the
    // program's can run here once they are reset.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0)
            continue;
        if (startsAtDefault(sig) ||
            (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)) {
            struct sigaction defaults {};
            defaults.sa_handler = SIG_DFL;
            sigemptyset(&defaults.sa_mask);
            ::sigaction(sig, &defaults, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // As execvp: a path that cannot be run is passed over; denied access is reported when no
    // later one runs.
    int error = ENOENT;
    bool denied = false;
    for (const char* const* c = candidates; *c; ++c) {
        ::execve(*c, argv, envp);
        error = errno;
        if (error == EACCES)
            denied = true;
        else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
                 error != ETIMEDOUT)
            childFailed(report, error);
    }
    childFailed(report, denied ? EACCES : error);
}

// The wait between the start of a child and its registration, forced long by a test that ends the
// program inside it; 0 otherwise.
int64_t registrationDelayMs() {
    const char* text = ::getenv("VESK_TEST_SPAWN_REGISTRATION_DELAY_MS");
    return text ? std::strtoll(text, nullptr, 10) : 0;
}

bool holdsNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// A program can be given only what comes before a NUL byte: an argument, a variable or a folder
// holding one would start another command, or start it elsewhere.
bool startable(const std::vector<std::string>& argv,
               const std::optional<std::vector<std::string>>& env,
               const std::optional<std::string>& cwd) {
    return !argv.empty() && !argv[0].empty() && std::none_of(argv.begin(), argv.end(), holdsNul) &&
           (!env || std::none_of(env->begin(), env->end(), holdsNul)) && (!cwd || !holdsNul(*cwd));
}

// Starts the child and registers its group with the termination clean-up (`registerGroup` puts it
// in a live slot) and the exit watcher before the child's program can run: the child waits at a
// gate until then, and a program that dies before it opens the gate (even by kill -9) leaves a
// child that ends without running anything. Every signal is blocked on this thread meanwhile, so
// no termination signal falls between the start and the registration, and the child inherits no
// handler it could run. 0, or the errno of the failed start (and in `stage` what it concerned).
template <typename Slot>
int spawnRegistered(pid_t& pid, const std::vector<std::string>& args,
                    const std::optional<std::vector<std::string>>& env, const ChildPlan& plan,
                    Slot&& registerGroup, SpawnStage* stage = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const auto& e : *env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    const std::vector<std::string> candidates = programCandidates(args[0]);
    std::vector<const char*> candidatePointers;
    for (const auto& c : candidates)
        candidatePointers.push_back(c.c_str());
    candidatePointers.push_back(nullptr);
    const int64_t delayMs = registrationDelayMs();

    addTerminationCleanup(killLiveGroups);
    startExitWatcher();
    PipePair gate, report;
    if (!gate.open(true) || !report.open(true))
        return errno ? errno : EMFILE;
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    pid = ::fork();
    if (pid == 0) {
        // Only the parent may hold the gate's write end: its death must close the gate.
        ::close(gate.write);
        ::close(report.read);
        runChild(plan, argv.data(), env ? envp.data() : environ, candidatePointers.data(),
                 gate.read, report.write);
    }
    const int forkError = errno;
    closeFd(gate.read);
    closeFd(report.write);
    if (pid < 0) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return forkError;
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    registerGroup(pid);
    ssize_t w;
    do {
        w = ::write(gate.write, "g", 1);
    } while (w < 0 && errno == EINTR);
    closeFd(gate.write);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    // The report pipe closes when the program starts (on exec) or carries why it did not.
    int message[2] = {0, 0};
    ssize_t n;
    do {
        n = ::read(report.read, message, sizeof message);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof message))
        return 0;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stage)
        *stage = static_cast<SpawnStage>(message[0]);
    return message[1] != 0 ? message[1] : ECHILD;
}

} // namespace

Result<ProcessResult> runProcess(const ProcessSpec& spec) {
    if (!startable(spec.argv, spec.env, spec.cwd))
        return fail(Error::SpawnFailed);

    PipePair in, out, err;
    bool wantInput = spec.stdinData.has_value();
    if ((wantInput && !in.open()) || (!spec.discardOutput && (!out.open() || !err.open())))
        return fail(Error::SpawnFailed);

    ChildPlan plan;
    if (wantInput)
        plan.duplicate(in.read, 0);
    else
        plan.open(0, "/dev/null", O_RDONLY);
    if (spec.discardOutput) {
        plan.open(1, "/dev/null", O_WRONLY);
        plan.open(2, "/dev/null", O_WRONLY);
    } else {
        plan.duplicate(out.write, 1);
        plan.duplicate(err.write, 2);
    }
    if (spec.cwd)
        plan.cwd = spec.cwd->c_str();

    pid_t pid = 0;
    std::optional<LiveGroup> live;
    int rc = spawnRegistered(pid, spec.argv, spec.env, plan, [&](pid_t p) { live.emplace(p); });
    if (rc != 0)
        return fail(Error::SpawnFailed);

    closeFd(in.read);
    closeFd(out.write);
    closeFd(err.write);
    Exchange exchange(spec, pid, std::exchange(in.write, -1), std::exchange(out.read, -1),
                      std::exchange(err.read, -1));
    return exchange.run();
}

struct PipedChild::LiveSlot {
    explicit LiveSlot(pid_t group) : group(group) {}
    LiveGroup group;
};

std::string describeChildExit(const ChildExit& exit) {
    if (exit.signal)
        return "killed by " + signalName(*exit.signal);
    return "exited with status " + std::to_string(exit.code.value_or(0));
}

Result<std::unique_ptr<PipedChild>> PipedChild::start(const PipedChildSpec& spec,
                                                      std::string* whyNot) {
    auto refuse = [whyNot](std::string reason) {
        if (whyNot)
            *whyNot = std::move(reason);
        return fail(Error::SpawnFailed);
    };
    if (spec.argv.empty() || spec.argv[0].empty())
        return refuse("no program named");
    if (!startable(spec.argv, spec.env, spec.cwd))
        return refuse("a NUL byte in an argument, the environment or the working folder");
    PipePair in, out, err;
    if (!in.open() || !out.open() || (spec.keepStderr && !err.open()))
        return refuse(errnoText(errno));
    ChildPlan plan;
    plan.duplicate(in.read, 0);
    plan.duplicate(out.write, 1);
    if (spec.keepStderr)
        plan.duplicate(err.write, 2);
    else
        plan.open(2, "/dev/null", O_WRONLY);
    if (spec.cwd)
        plan.cwd = spec.cwd->c_str();

    std::optional<std::vector<std::string>> env = spec.env;
    if (!spec.extraEnv.empty()) {
        if (!env) {
            env.emplace();
            for (char** e = environ; e && *e; ++e)
                env->emplace_back(*e);
        }
        for (const auto& [name, value] : spec.extraEnv) {
            if (name.empty() ||
                name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
                value.find('\0') != std::string::npos)
                return refuse("the environment variable \"" + name + "\" cannot be set");
            std::string prefix = name + "=";
            std::erase_if(*env, [&](const std::string& e) { return e.starts_with(prefix); });
            env->push_back(prefix + value);
        }
    }

    std::unique_ptr<PipedChild> child(new PipedChild());
    pid_t pid = 0;
    SpawnStage stage = SpawnStage::Program;
    int rc = spawnRegistered(
        pid, spec.argv, env, plan, [&](pid_t p) { child->live_ = std::make_unique<LiveSlot>(p); },
        &stage);
    if (rc != 0)
        return refuse(stage == SpawnStage::Folder && spec.cwd
                          ? "working folder \"" + *spec.cwd + "\": " + errnoText(rc)
                          : errnoText(rc));
    child->pid_ = pid;
    child->stdinFd_ = std::exchange(in.write, -1);
    child->stdoutFd_ = std::exchange(out.read, -1);
    child->stderrFd_ = std::exchange(err.read, -1);
    setNonBlocking(child->stdinFd_);
    setNonBlocking(child->stdoutFd_);
    if (child->stderrFd_ >= 0)
        setNonBlocking(child->stderrFd_);
    return child;
}

void PipedChild::closeInput() noexcept {
    closeFd(stdinFd_);
}

PipedChild::~PipedChild() {
    kill();
    reap();
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
    closeFd(stderrFd_);
}

void PipedChild::kill() noexcept {
    MutexLock lock(killMutex_);
    // The group outlives its leader while any member lives, and the leader is not reaped before
    // reaped_ is set under this lock, so the id cannot name another process here.
    if (!reaped_ && pid_ > 0 && ::kill(-pid_, SIGKILL) != 0)
        ::kill(pid_, SIGKILL);
}

bool PipedChild::exited() noexcept {
    MutexLock lock(killMutex_);
    if (reaped_ || pid_ <= 0)
        return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid == pid_;
}

std::optional<ChildExit> PipedChild::waitExit(int waitMs) noexcept {
    const int64_t until = nowNs() + static_cast<int64_t>(waitMs) * 1'000'000;
    for (;;) {
        {
            MutexLock lock(killMutex_);
            if (reaped_ || pid_ <= 0)
                return std::nullopt;
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_) {
                ChildExit exit;
                if (info.si_code == CLD_EXITED)
                    exit.code = info.si_status;
                else
                    exit.signal = info.si_status;
                return exit;
            }
        }
        if (nowNs() >= until)
            return std::nullopt;
        ::poll(nullptr, 0, 5);
    }
}

void PipedChild::reap() noexcept {
    if (pid_ <= 0)
        return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    MutexLock lock(killMutex_);
    reaped_ = true;
    live_.reset();
}

Result<void> PipedChild::writeAll(std::string_view data, const std::function<bool()>& stop) {
    SigpipeGuard sigpipe;
    size_t pos = 0;
    while (pos < data.size()) {
        if (stdinFd_ < 0)
            return fail(Error::WriteFailed);
        ssize_t w = ::write(stdinFd_, data.data() + pos, data.size() - pos);
        if (w > 0) {
            pos += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stop && stop())
                return fail(Error::Aborted);
            // A child that fills its standard error before it reads on waits for us to read it.
            std::array<pollfd, 2> fds{{{stdinFd_, POLLOUT, 0}, {stderrFd_, POLLIN, 0}}};
            ::poll(fds.data(), stderrFd_ >= 0 ? 2 : 1, 50);
            readStderr();
            continue;
        }
        if (w < 0 && errno == EPIPE)
            sigpipe.consumePending();
        return fail(Error::WriteFailed);
    }
    return {};
}

PipedChild::ReadStatus PipedChild::readSome(std::string& out, int waitMs) {
    if (stdoutFd_ < 0)
        return ReadStatus::End;
    const int64_t until = nowNs() + static_cast<int64_t>(std::max(waitMs, 0)) * 1'000'000;
    for (;;) {
        char buf[kChunkBytes];
        ssize_t r = ::read(stdoutFd_, buf, sizeof buf);
        if (r > 0) {
            out.append(buf, static_cast<size_t>(r));
            return ReadStatus::Data;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int64_t leftMs = (until - nowNs()) / 1'000'000;
            if (leftMs <= 0)
                return ReadStatus::Idle;
            // What the child writes on standard error meanwhile is taken as it comes, so a child
            // that logs much before it answers never stalls on a full pipe.
            std::array<pollfd, 2> fds{{{stdoutFd_, POLLIN, 0}, {stderrFd_, POLLIN, 0}}};
            int ready = ::poll(fds.data(), stderrFd_ >= 0 ? 2 : 1, static_cast<int>(leftMs));
            if (ready < 0 && errno != EINTR)
                return ReadStatus::End;
            if (ready > 0 && fds[1].revents != 0)
                readStderr();
            if (ready > 0 && fds[0].revents == 0)
                continue; // only standard error was ready: wait on for the output
            if (ready <= 0)
                return ReadStatus::Idle;
            continue;
        }
        return ReadStatus::End; // end of output, or a read error that ends it the same way
    }
}

void PipedChild::readStderr() {
    // Bounded, so a child that floods its standard error does not hold the reader here.
    for (int i = 0; i < kReadsPerRound && stderrFd_ >= 0; ++i) {
        char buf[kChunkBytes];
        ssize_t r = ::read(stderrFd_, buf, sizeof buf);
        if (r > 0) {
            stderrTail_.append(buf, static_cast<size_t>(r));
            if (stderrTail_.size() > kStderrTailBytes)
                stderrTail_.erase(0, stderrTail_.size() - kStderrTailBytes);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeFd(stderrFd_); // the end of it, or a read error that ends it the same way
    }
}

const std::string& PipedChild::stderrTail() {
    readStderr();
    return stderrTail_;
}

void endLiveChildren() noexcept {
    killLiveGroups();
}

std::string signalName(int signal) {
    if (const char* abbrev = ::sigabbrev_np(signal))
        return std::string("SIG") + abbrev;
    return std::to_string(signal);
}

Result<int> runForegroundProgram(const std::vector<std::string>& args) {
    if (!startable(args, std::nullopt, std::nullopt))
        return fail(Error::SpawnFailed);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    struct sigaction ignore {
    }, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGWINCH})
        sigaddset(&defaults, sig);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    int status = 0;
    bool waited = false;
    if (rc == 0) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                break;
        }
        waited = true;
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (!waited)
        return fail(Error::SpawnFailed);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace vesk
