// The part of the settings the model list lives in. Start-up fills it (the agent directory,
// settings.json's default model and the list the registry builds); the start-up choice and the
// login flows read and change it. The application's settings record extends it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/model.h"

namespace vesk {

struct ModelSettings {
    std::string agentDir;      // empty until start-up resolves it
    std::vector<Model> models; // filled by the model registry
    std::optional<std::string> defaultProvider;
    std::optional<std::string> defaultModel;
};

} // namespace vesk
