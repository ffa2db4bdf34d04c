// Start-up cost of `vesk --version` and `vesk --help` beside /bin/true, without a shell in the
// way: each run is one posix_spawn and one wait4, timed on the monotonic clock. The commands take
// turns run by run, so a busy machine slows all of them alike; the median is reported with the
// fastest run. Target for --version: under 3 ms wall and under 6 MB peak RSS.
//
// Peak RSS is read from the child itself: a traced run stops at its exit, while its memory still
// exists, and VmHWM is read from /proc. wait4's ru_maxrss would not do: posix_spawn's child shares
// the parent's memory until exec, and the kernel counts that memory into the child's peak. Where
// tracing is not allowed, ru_maxrss of a forked child is shown instead, marked "(rusage)".
//
// Usage: bench_startup [path/to/vesk] [runs]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string label;
    std::vector<std::string> argv;
    std::vector<double> wallMs;
    std::vector<double>
        cpuMs; // user + system time of the child: steadier than wall on a busy machine
    long peakKb = 0;
    bool peakFromRusage = false;
    bool failed = false;
};

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::vector<char*> cStrings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The run's environment: ours, with a private home and agent directory so that nothing of the
// user's is read.
std::vector<std::string> sandboxEnvironment(const std::string& sandbox) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("HOME=") || entry.starts_with("MIVO_CODING_AGENT_DIR=") ||
            entry.starts_with("RMIVO_CODING_AGENT_DIR=") || entry.starts_with("VESK_DEBUG"))
            continue;
        env.emplace_back(entry);
    }
    env.push_back("HOME=" + sandbox);
    env.push_back("MIVO_CODING_AGENT_DIR=" + sandbox + "/agent");
    return env;
}

// One timed run: spawn with output to /dev/null, wait. False when the command did not exit 0.
bool timedRun(Command& c, char** envp) {
    auto argv = cStrings(c.argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    double start = nowMs();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    c.wallMs.push_back(nowMs() - start);
    auto ms = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
    };
    c.cpuMs.push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long readVmHwmKb(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kb;
}

// The peak resident size of one run in KB, or -1. Traced: stops the child at its exit and reads
// VmHWM. Untraced (tracing refused): ru_maxrss of a forked child.
long peakRun(Command& c, char** envp, bool traced) {
    auto argv = cStrings(c.argv);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    long kb = -1;
    int status = 0;
    rusage usage{};
    bool execStopSeen = false;
    for (;;) {
        if (wait4(pid, &status, 0, &usage) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        if (!WIFSTOPPED(status))
            continue;
        int signal = WSTOPSIG(status);
        if (signal == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
            kb = readVmHwmKb(pid);
            signal = 0;
        } else if (signal == SIGTRAP && !execStopSeen) {
            // The stop after exec: from here on, stop again at the exit.
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
            execStopSeen = true;
            signal = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
        return -2; // tracing refused
    if (!traced)
        kb = usage.ru_maxrss;
    return kb;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string defaultBinary(const char* self) {
    // The vesk beside this program, as the build lays them out.
    std::filesystem::path p(self);
    return (p.parent_path() / "vesk").string();
}

} // namespace

int main(int argc, char** argv) {
    std::string vesk = argc > 1 ? argv[1] : defaultBinary(argv[0]);
    int runs = argc > 2 ? std::atoi(argv[2]) : 200;
    if (runs < 1)
        runs = 1;
    if (access(vesk.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "startup bench: no binary at %s (make release)\n", vesk.c_str());
        return 1;
    }
    if (vesk.find('/') == std::string::npos)
        vesk = "./" + vesk;

    char pattern[] = "/tmp/vesk-startup-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("startup bench: mkdtemp");
        return 1;
    }
    std::string sandbox = pattern;
    auto envText = sandboxEnvironment(sandbox);
    auto envp = cStrings(envText);

    std::vector<Command> commands = {
        {"/bin/true", {"/bin/true"}, {}, {}, 0, false, false},
        {"vesk --version", {vesk, "--version"}, {}, {}, 0, false, false},
        {"vesk --help", {vesk, "--help"}, {}, {}, 0, false, false},
    };

    // A few untimed rounds bring the files into the page cache.
    for (int i = 0; i < 5; ++i)
        for (auto& c : commands)
            c.failed |= !timedRun(c, envp.data());
    for (auto& c : commands) {
        c.wallMs.clear();
        c.cpuMs.clear();
    }
    for (int i = 0; i < runs; ++i)
        for (auto& c : commands)
            c.failed |= !timedRun(c, envp.data());

    bool traced = true;
    const int peakRuns = std::min(runs, 20);
    for (auto& c : commands) {
        for (int i = 0; i < peakRuns; ++i) {
            long kb = peakRun(c, envp.data(), traced);
            if (kb == -2 && traced) {
                traced = false;
                kb = peakRun(c, envp.data(), traced);
            }
            c.peakKb = std::max(c.peakKb, kb);
        }
        c.peakFromRusage = !traced;
    }
    std::error_code ignored;
    std::filesystem::remove_all(sandbox, ignored);

    std::printf(
        "startup (%d runs each, taking turns; wall: median and fastest; cpu: median user+sys)\n",
        runs);
    int status = 0;
    for (const auto& c : commands) {
        double fastest = *std::min_element(c.wallMs.begin(), c.wallMs.end());
        std::printf("%-16s wall %7.3f ms (fastest %6.3f)   cpu %6.3f ms   peak RSS %5.2f MB%s%s\n",
                    c.label.c_str(), median(c.wallMs), fastest, median(c.cpuMs),
                    static_cast<double>(c.peakKb) / 1024.0, c.peakFromRusage ? " (rusage)" : "",
                    c.failed ? "   FAILED (exit not 0)" : "");
        if (c.failed)
            status = 1;
    }
    return status;
}
