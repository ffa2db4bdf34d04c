// The project facts: where vesk runs (the home folder, the working directory, the folder searched
// for skills), what the project is trusted with, the scoped models the start-up header names and
// the run's scratch folder. Start-up fills it before the loop starts; afterwards only a trust
// decision on the loop's thread changes it (the two trust flags). Frames and commands read it on
// that thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vesk {

struct ProjectFacts {
    std::string homeDir;
    std::string cwd;
    std::string userBaseDir; // the home folder searched for skills
    bool projectResourcesAllowed = false;
    bool sessionTrusted = false;
    std::vector<std::string> scopedModelKeys; // "provider/model"
    bool scopedModelsInUse = false;
    // Where the whole output of a long "!" command is kept; the run's own, shared with the tools.
    std::shared_ptr<ScratchFolder> scratchFolder = std::make_shared<ScratchFolder>();
};

} // namespace vesk
