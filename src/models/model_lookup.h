// Naming and finding models in the model list, the candidate order used when a reference matches
// several models, and the messages of the start-up model resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/model.h"

namespace vesk {

// The model key: provider, "/", id, byte for byte.
std::string formatModelKey(std::string_view provider, std::string_view id);
inline std::string formatModelKey(const Model& model) {
    return formatModelKey(model.provider, model.id);
}

// The first model whose key equals the text, else the first whose id equals it, else null.
const Model* findModelByKey(std::span<const Model> models, std::string_view text);
// Position of the first model with the same provider and id, or none.
std::optional<size_t> indexOfModel(std::span<const Model> models, const Model& model);
// The start-up default: the exact pair, then the first model of the default provider, then the
// default model's text looked up alone.
const Model* findDefaultModel(std::span<const Model> models,
                              const std::optional<std::string>& defaultProvider,
                              const std::optional<std::string>& defaultModel);

// An id ending in "-" and eight ASCII digits (a release date).
bool isDatedModelId(std::string_view id);
// True when `id` is preferred to the model's id: undated before dated, then descending bytes, a
// text before its own prefixes.
bool modelIdLessThan(std::string_view id, const Model& model);

// Messages of the start-up resolution, on standard error under its lock.
void warnModelNotFoundForProvider(std::string_view reference, std::string_view provider);
void printModelMatchNote(std::string_view reference, std::string_view provider,
                         std::string_view id); // no line feed
void printOtherCandidatesNote(uint64_t count); // no line feed

// Who reads the advice: someone at the shell, who must start vesk to use /login, or the user of
// the interactive mode, who must start it again for a variable or models.json to count.
enum class AdviceReader : uint8_t { CommandLine, Interactive };
// How to connect a provider, one way a line: the key variables of the catalog's main providers,
// /login, models.json with its path; then where the README says more. Ends with a line feed.
std::string connectProviderAdvice(std::string_view agentDir, AdviceReader reader);
// "No models available. " and the advice.
std::string noModelsAvailableText(std::string_view agentDir,
                                  AdviceReader reader = AdviceReader::CommandLine);
void printNoModelsAvailable(std::string_view agentDir);

} // namespace vesk
