// Finding and building paths: the agent directory, the current directory, absolute normalised
// paths, and the few folder names every component joins onto a directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesk {

class Io;

// MIVO_CODING_AGENT_DIR, else RMIVO_CODING_AGENT_DIR, else $HOME/.mivo/agent (USERPROFILE when
// HOME is unset). A value over 2048 bytes counts as unset; a set, empty value counts as set.
// Fails with NoHome when nothing gives a directory.
Result<std::string> resolveAgentDir(const Io& io);

// HOME, else USERPROFILE (each under the 2048-byte limit); none when neither is set.
std::optional<std::string> resolveHomeDir(const Io& io);

// The current directory. CwdTooLong when it cannot be obtained.
Result<std::string> getCwd();

// The absolute, normalised form: a relative path is taken below the current directory; split on
// "/", empty and "." components dropped, ".." removes the last kept one. Always begins with "/".
// Any depth is kept: whether a folder that deep can be used is the system's to say.
Result<std::string> resolveAbsolutePath(std::string_view path);

// left + "/" + right, nothing else (joining "a/" and "b" gives "a//b").
std::string joinPath(std::string_view left, std::string_view right);
inline std::string joinSlash(std::string_view left, std::string_view right) {
    return joinPath(left, right);
}

// dir + "/.mivo": the project configuration folder of a working directory.
std::string projectConfigDir(std::string_view dir);
// dir + "/.agents/skills": the shared skills folder below a directory.
std::string agentsSkillsDir(std::string_view dir);

// Creates the parent folders (failures ignored), then creates or truncates the file and writes
// all of data. WriteFailed on any failure of the last step.
Result<void> writeFileMakePath(const std::string& path, std::string_view data);

} // namespace vesk
