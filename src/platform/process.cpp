#include "platform/process.h"

#include "platform/exit_watcher.h"
#include "platform/signals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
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
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read = fds[0];
        write = fds[1];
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

struct SpawnAttributes {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnAttributes() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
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

// The session and signal set-up shared by both kinds of children: a session of its own, which is
// also a process group of its own, so a stop reaches every descendant, and without a controlling
// terminal, so a program that asks for a password on /dev/tty (sudo, ssh, git) fails at once
// instead of reading the user's keys; default dispositions and an empty mask, so a child of a
// program that ignores SIGPIPE still dies on a closed pipe.
void setChildAttributes(SpawnAttributes& sa) {
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD,
                    SIGUSR1, SIGUSR2, SIGALRM, SIGWINCH})
        sigaddset(&defaults, sig);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&sa.attr, &defaults);
    posix_spawnattr_setsigmask(&sa.attr, &empty);
    // A new session leads a new group; asking for a group as well would fail the start (the
    // session leader may not change its group).
    posix_spawnattr_setflags(&sa.attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Spawns with termination signals blocked, so a signal between the spawn and the registration of
// the new group in a live slot cannot miss it. `slot` receives the group.
template <typename Slot>
int spawnRegistered(pid_t& pid, const std::vector<std::string>& args,
                    const std::optional<std::vector<std::string>>& env, SpawnAttributes& sa,
                    Slot&& registerGroup) {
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
    addTerminationCleanup(killLiveGroups);
    startExitWatcher();
    sigset_t termination = terminationSignalSet();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &termination, &previous);
    int rc = ::posix_spawnp(&pid, argv[0], &sa.actions, &sa.attr, argv.data(),
                            env ? envp.data() : environ);
    if (rc == 0)
        registerGroup(pid);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return rc;
}

} // namespace

Result<ProcessResult> runProcess(const ProcessSpec& spec) {
    if (spec.argv.empty() || spec.argv[0].empty())
        return fail(Error::SpawnFailed);

    PipePair in, out, err;
    bool wantInput = spec.stdinData.has_value();
    if ((wantInput && !in.open()) || (!spec.discardOutput && (!out.open() || !err.open())))
        return fail(Error::SpawnFailed);

    SpawnAttributes sa;
    if (wantInput)
        posix_spawn_file_actions_adddup2(&sa.actions, in.read, 0);
    else
        posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (spec.discardOutput) {
        posix_spawn_file_actions_addopen(&sa.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&sa.actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&sa.actions, out.write, 1);
        posix_spawn_file_actions_adddup2(&sa.actions, err.write, 2);
    }
    if (spec.cwd)
        posix_spawn_file_actions_addchdir_np(&sa.actions, spec.cwd->c_str());
    setChildAttributes(sa);

    pid_t pid = 0;
    std::optional<LiveGroup> live;
    int rc = spawnRegistered(pid, spec.argv, spec.env, sa, [&](pid_t p) { live.emplace(p); });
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

Result<std::unique_ptr<PipedChild>> PipedChild::start(const PipedChildSpec& spec) {
    if (spec.argv.empty() || spec.argv[0].empty())
        return fail(Error::SpawnFailed);
    PipePair in, out;
    if (!in.open() || !out.open())
        return fail(Error::SpawnFailed);
    SpawnAttributes sa;
    posix_spawn_file_actions_adddup2(&sa.actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&sa.actions, out.write, 1);
    posix_spawn_file_actions_addopen(&sa.actions, 2, "/dev/null", O_WRONLY, 0);
    if (spec.cwd)
        posix_spawn_file_actions_addchdir_np(&sa.actions, spec.cwd->c_str());
    setChildAttributes(sa);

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
                return fail(Error::SpawnFailed);
            std::string prefix = name + "=";
            std::erase_if(*env, [&](const std::string& e) { return e.starts_with(prefix); });
            env->push_back(prefix + value);
        }
    }

    std::unique_ptr<PipedChild> child(new PipedChild());
    pid_t pid = 0;
    int rc = spawnRegistered(pid, spec.argv, env, sa,
                             [&](pid_t p) { child->live_ = std::make_unique<LiveSlot>(p); });
    if (rc != 0)
        return fail(Error::SpawnFailed);
    child->pid_ = pid;
    child->stdinFd_ = std::exchange(in.write, -1);
    child->stdoutFd_ = std::exchange(out.read, -1);
    setNonBlocking(child->stdinFd_);
    setNonBlocking(child->stdoutFd_);
    return child;
}

PipedChild::~PipedChild() {
    kill();
    reap();
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
}

void PipedChild::kill() noexcept {
    std::lock_guard lock(killMutex_);
    // The group outlives its leader while any member lives, and the leader is not reaped before
    // reaped_ is set under this lock, so the id cannot name another process here.
    if (!reaped_ && pid_ > 0 && ::kill(-pid_, SIGKILL) != 0)
        ::kill(pid_, SIGKILL);
}

bool PipedChild::exited() noexcept {
    std::lock_guard lock(killMutex_);
    if (reaped_ || pid_ <= 0)
        return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid == pid_;
}

void PipedChild::reap() noexcept {
    if (pid_ <= 0)
        return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    std::lock_guard lock(killMutex_);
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
            pollfd pfd{stdinFd_, POLLOUT, 0};
            ::poll(&pfd, 1, 50);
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
            if (waitMs <= 0)
                return ReadStatus::Idle;
            pollfd pfd{stdoutFd_, POLLIN, 0};
            int ready = ::poll(&pfd, 1, waitMs);
            waitMs = 0;
            if (ready < 0 && errno != EINTR)
                return ReadStatus::End;
            continue;
        }
        return ReadStatus::End; // end of output, or a read error that ends it the same way
    }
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
    if (args.empty())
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
