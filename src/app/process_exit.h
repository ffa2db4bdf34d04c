// Ends the process at once: for the runs that must stop after their own error line without the
// release (a failed print or JSON run, no model to run with). Output is written unbuffered, so
// nothing is lost; threads still running are not joined.
#pragma once

namespace vesk {

[[noreturn]] void exitProcessNow(int code);

} // namespace vesk
