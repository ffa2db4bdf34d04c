// Ends the process at once: for the runs that must stop after their own error line without the
// release (a failed print or JSON run, no model to run with), and for output nobody can read.
// Output is written unbuffered, so nothing is lost; threads still running are not joined.
#pragma once

#include <string_view>

namespace vesk {

[[noreturn]] void exitProcessNow(int code);

// Standard output could not be written (the errno of the failed write). A reader that has gone
// (EPIPE) ends the program by SIGPIPE, silently, as every command of a pipeline ends: the shell
// sees 141 and `set -o pipefail` a failure. Any other reason (a full disk, a closed descriptor)
// is told on standard error in the system's words and ends it with status 1. Child process
// groups, MCP servers among them, are stopped either way.
[[noreturn]] void endForUnwritableOutput(int error);

// Writes a result that was asked for (the help, a listing) to standard output, and ends the
// program as above when it cannot.
void writeResultOrEnd(std::string_view text);

} // namespace vesk
