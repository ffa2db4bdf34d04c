// What must happen when this program ends, however it ends. A kill -9 runs no clean-up at all, so
// a small process beside the program does it: it holds one end of a socket pair whose other end
// only the program has, and when its end reports the close (the program is gone, by exit, signal
// or kill -9) it kills the process groups still registered, removes the registered folders and
// exits. It is started by the first registration.
#pragma once

#include <string_view>
#include <sys/types.h>

namespace vesk {

// Starts the watcher now if it is not running yet. A spawn calls it first: recording the new group
// is then one message, where starting the watcher forks this whole process, and a kill -9 in that
// time left the child, already running its command, without a watcher to end it.
void startExitWatcher() noexcept;

// A child's process group that must not outlive the program, until it is let go (once the child
// has been waited for).
void watchProcessGroup(pid_t group) noexcept;
void unwatchProcessGroup(pid_t group) noexcept;

// The read end of an output pipe that something left running in the background still writes to:
// read to nowhere while the program lives, so that process neither stalls on a full pipe nor dies
// writing to a closed one. The descriptor is closed here either way.
void drainPipeInBackground(int fd) noexcept;

// A folder of files the program removes itself when it ends normally: removed (with the files
// directly in it) if the program ends without doing so. A path longer than PATH_MAX is ignored.
void removeFolderAtExit(std::string_view folder) noexcept;

// Ends a process forked from this threaded program before it runs a program of its own (the
// watcher, a command that failed to start): straight to the kernel, so no exit hook of the copy
// runs. The thread sanitizer's hook would report the program's threads, which the copy never had
// to join, as its own leaks.
[[noreturn]] void exitForkedCopy(int status) noexcept;

} // namespace vesk
