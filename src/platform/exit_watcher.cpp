#include "platform/exit_watcher.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vesk {
namespace {

// The records the program sends, one per message: a group to watch (positive), a group to let go
// (negated), a pipe (kPipeRecord with the descriptor attached), or a folder (kFolderRecord
// followed by its path).
constexpr int32_t kPipeRecord = 0;
constexpr int32_t kFolderRecord = INT32_MIN;

constexpr size_t kGroups = 256;
constexpr size_t kPipes = 64;
constexpr size_t kFolders = 4;

// The watcher's side. Forked, not started from a program file, it does only async-signal-safe
// work: system calls on its own stack, no allocation.
class Watcher {
public:
    [[noreturn]] void run(int sock) noexcept {
        detach(sock);
        polled_[0] = {sock, POLLIN, 0};
        for (size_t i = 1; i <= kPipes; ++i)
            polled_[i] = {-1, POLLIN, 0};
        for (;;) {
            if (::poll(polled_, 1 + kPipes, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            drainPipes();
            if (polled_[0].revents != 0 && !receive(sock))
                break; // the program is gone
        }
        for (pid_t group : groups_)
            if (group > 0)
                ::kill(-group, SIGKILL);
        for (const char* folder : folders_)
            if (folder[0])
                removeFolder(folder);
        exitForkedCopy(0);
    }

private:
    // Out of the terminal's session, so its hang-up and keys leave the watcher alone, with the
    // signal set-up of a fresh process, and holding nothing of the program's but its socket: an
    // inherited pipe end would keep a reader of the program's output waiting.
    static void detach(int sock) noexcept {
        ::setsid();
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                ::sigaction(sig, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (sock > 0)
            ::close_range(0, static_cast<unsigned>(sock) - 1, 0);
        ::close_range(static_cast<unsigned>(sock) + 1, ~0U, 0);
    }

    void drainPipes() noexcept {
        for (size_t i = 1; i <= kPipes; ++i) {
            if (polled_[i].fd < 0 || polled_[i].revents == 0)
                continue;
            char sink[4096];
            ssize_t r = ::read(polled_[i].fd, sink, sizeof sink);
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
                ::close(polled_[i].fd);
                polled_[i].fd = -1;
            }
        }
    }

    // False once the program's end is closed.
    bool receive(int sock) noexcept {
        char record[sizeof(int32_t) + PATH_MAX];
        iovec iov{record, sizeof record};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t r = ::recvmsg(sock, &msg, 0);
        if (r < 0)
            return errno == EINTR || errno == EAGAIN;
        if (r < static_cast<ssize_t>(sizeof(int32_t)))
            return false;
        int32_t value;
        std::memcpy(&value, record, sizeof value);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            int pipe;
            std::memcpy(&pipe, CMSG_DATA(c), sizeof pipe);
            adoptPipe(pipe);
        } else if (value == kFolderRecord) {
            keepFolder(record + sizeof value, static_cast<size_t>(r) - sizeof value);
        } else if (value != kPipeRecord) {
            keepGroup(value);
        }
        return true;
    }

    void adoptPipe(int pipe) noexcept {
        for (size_t i = 1; i <= kPipes; ++i)
            if (polled_[i].fd < 0) {
                polled_[i].fd = pipe;
                return;
            }
        ::close(pipe);
    }

    void keepGroup(int32_t value) noexcept {
        for (pid_t& slot : groups_) {
            if (value > 0 && slot == 0) {
                slot = value;
                return;
            }
            if (value < 0 && slot == -value) {
                slot = 0;
                return;
            }
        }
    }

    void keepFolder(const char* path, size_t length) noexcept {
        if (length == 0 || length >= PATH_MAX)
            return;
        for (char* slot : folders_)
            if (!slot[0]) {
                std::memcpy(slot, path, length);
                slot[length] = '\0';
                return;
            }
    }

    // The files directly in the folder, then the folder; a link is removed, never followed.
    static void removeFolder(const char* path) noexcept {
        int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0)
            return;
        alignas(8) char entries[4096];
        for (;;) {
            long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
            if (n <= 0)
                break;
            for (long at = 0; at < n;) {
                // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
                uint16_t length;
                std::memcpy(&length, entries + at + 16, sizeof length);
                const char* name = entries + at + 19;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                    ::unlinkat(dir, name, 0);
                at += length;
            }
        }
        ::close(dir);
        ::rmdir(path);
    }

    pollfd polled_[1 + kPipes] = {};
    pid_t groups_[kGroups] = {};
    char folders_[kFolders][PATH_MAX] = {};
};

// Only the watcher's process uses it: in the program it stays zero (no stack of the forking thread
// need hold it).
Watcher gWatcher;

// The program's side: the socket to the watcher, made with the watcher at the first record.
class WatcherLink {
public:
    void ensureStarted() noexcept {
        std::call_once(started_, [this] { start(); });
    }

    void send(int32_t value, std::string_view text = {}, int fd = -1) noexcept {
        ensureStarted();
        if (sock_ < 0)
            return;
        iovec iov[2] = {{&value, sizeof value}, {const_cast<char*>(text.data()), text.size()}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = text.empty() ? 1 : 2;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (fd >= 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        // Blocking: a record dropped for a full buffer could leave a stale group to be killed.
        // A watcher that is gone answers at once with an error, which changes nothing.
        ssize_t r;
        do {
            r = ::sendmsg(sock_, &msg, MSG_NOSIGNAL);
        } while (r < 0 && errno == EINTR);
    }

private:
    void start() noexcept {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        pid_t pid = ::fork();
        if (pid == 0)
            gWatcher.run(fds[1]);
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            return;
        }
        sock_ = fds[0];
    }

    std::once_flag started_;
    int sock_ = -1;
};

// The one link of the process: what it stands for (the program's end) is process-wide.
WatcherLink gLink;

} // namespace

void startExitWatcher() noexcept {
    gLink.ensureStarted();
}

void watchProcessGroup(pid_t group) noexcept {
    gLink.send(group);
}

void unwatchProcessGroup(pid_t group) noexcept {
    gLink.send(-group);
}

void exitForkedCopy(int status) noexcept {
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

void drainPipeInBackground(int fd) noexcept {
    gLink.send(kPipeRecord, {}, fd);
    ::close(fd);
}

void removeFolderAtExit(std::string_view folder) noexcept {
    if (!folder.empty() && folder.size() < PATH_MAX)
        gLink.send(kFolderRecord, folder);
}

} // namespace vesk
