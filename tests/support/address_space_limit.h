// Memory that a piece of work may take, bounded by a hard limit rather than measured: the work runs
// in a forked child whose address space may grow by at most a given number of bytes beyond what
// the process maps already (a growth, not a total: a sanitizer build maps terabytes of shadow at
// start). An allocation past the limit fails there, and the child dies or reports the failure.
// A sanitizer serves small blocks from a heap it reserved at start, which the limit does not see;
// a buffer the size of a large input is always seen.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace vesk::test {

inline size_t mappedBytes() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(pages) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// What `work` returns in the child, or nothing when the child could not finish it (it ran out of
// its address space, or the fork failed).
inline std::optional<std::string>
runWithAddressSpaceGrowth(size_t growthBytes, const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = mappedBytes() + growthBytes;
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(2);
        std::string out = work();
        for (size_t done = 0; done < out.size();) {
            ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                ::_exit(3);
            done += static_cast<size_t>(n);
        }
        ::_exit(0); // no exit handlers: the leak check and gtest's belong to the parent
    }
    ::close(fds[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return got;
}

} // namespace vesk::test
