// The start-up sequence: from the argument list to exactly one way of running, phase by phase.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace vesk {

class Io;

// Runs the program. An error ends it with "error: <name>" and exit code 1 (written by the
// caller); paths that must end at once (a failed print run) exit the process themselves.
Result<void> runStartup(Io& io, std::span<const std::string_view> args);

// A timeout variable's value: an optional sign, then digits with single "_" between digits;
// none for anything else, for a value out of the 64-bit range and for a negative value.
std::optional<int64_t> parseTimeoutMs(std::string_view text);

} // namespace vesk
