// The git branch shown beside the working directory on the location line. Found by reading
// files only (no git program runs): the nearest folder at or above the working directory with a
// ".git" folder, or a ".git" link file as worktrees and submodules have, and its HEAD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "views/app.h"

namespace vesk {

// The branch of the repository holding `cwd`: the branch name, another reference's name (after
// "ref: "), "detached" for a commit, or none (no repository, an unreadable HEAD, a link file that
// is not "gitdir: ...", a relative cwd). At most 1024 bytes of each file are read.
std::optional<std::string> findGitBranch(std::string_view cwd);

// Looks the branch of project.cwd up and stores it in status.gitBranch. Called when the loop
// starts and after every run.
void readGitBranch(const ProjectFacts& project, StatusState& status);

} // namespace vesk
