// What a test starts outside its own process tree or in a process group of its own (a tmux
// server, an X server, an MCP server over HTTP) must not outlive the test program. Destructors end
// them on every ordinary way out, failures included; when the program ends without running them
// (killed by a test timeout, interrupted, crashed, ended by a sanitizer's report) a watcher does:
// a process in a session of its own, out of this program's tree (which a timeout kills whole),
// holds the commands that end what is still running and runs them once this program is gone.
#pragma once

#include <string>

namespace vesk::test {

class EndWithThisProcess {
public:
    // `command` (one line of sh) ends the thing; it runs only if this program ends first.
    explicit EndWithThisProcess(std::string command);
    // The owner has ended the thing itself: the command is dropped (a process group's number may
    // be taken by an unrelated program later).
    ~EndWithThisProcess();
    EndWithThisProcess(const EndWithThisProcess&) = delete;
    EndWithThisProcess& operator=(const EndWithThisProcess&) = delete;

private:
    std::string command_;
};

// The command that kills process group `pgid`.
std::string killGroupCommand(int pgid);

} // namespace vesk::test
