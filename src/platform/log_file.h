// Diagnostic files named by the environment (the input log, the frame dump). They can hold what
// the user typed and what the screen showed, so a file this layer creates is private (0600).
#pragma once

#include "base/error.h"

#include <span>
#include <string>
#include <string_view>

namespace vesk {

// Creates the file, or empties an existing one, for writing; the file is made private (0600)
// either way. The descriptor is the caller's to close (closeFile).
Result<int> createLogFile(const std::string& path);

// Appends the pieces to the end of the file (created 0600 when missing; an existing file keeps
// its mode), so a record never overwrites what is there, whoever else appends.
Result<void> appendToLogFile(const std::string& path, std::span<const std::string_view> pieces);

} // namespace vesk
