// The model list built from a models.json made of the input, beside the built-in catalog; the first
// input byte chooses the settings' default provider and model. Whatever the file holds, the
// loader neither crashes nor throws, and:
// - every model has a base URL;
// - a provider named in models.json replaces the catalog's: its models are the file's, listed
//   first, and only the settings' default model may be added after the others;
// - the default model is in the list whenever its provider's base URL is known from the file.
// The input is read as models.json only when the JSON library reads it: a file it refuses gives a
// warning and the catalog alone, which the normal tests cover. "!command" keys would run the
// input as a shell command, so inputs holding one are skipped.
#include "base/json/config_file.h"
#include "models/model_registry.h"
#include "platform/files.h"
#include "platform/io.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "models.json fault: %s\n", what);
    __builtin_trap();
}

struct Folder {
    std::string dir;
    std::string file;
};

const Folder& folder() {
    // Never destroyed: the clean-up at exit runs after the static destructors.
    static const Folder& f = *new Folder([] {
        Folder f;
        std::string pattern = "/dev/shm/vesk_models_fuzz_XXXXXX";
        if (!mkdtemp(pattern.data())) {
            pattern = tempDirectory() + "/vesk_models_fuzz_XXXXXX";
            if (!mkdtemp(pattern.data()))
                fault("no temporary folder");
        }
        f.dir = pattern;
        f.file = f.dir + "/models.json";
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder().dir, ignored);
        });
        return f;
    }());
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const Folder& f = folder();
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded())
        return -1;

    // The providers the file names, as the loader reads them (the last of a repeated name), and
    // whether a key would run a command.
    std::set<std::string> fileProviders;
    const Json* providers = nullptr;
    if (doc.is_object())
        if (auto it = doc.find("providers"); it != doc.end() && it->is_object())
            providers = &*it;
    if (providers) {
        for (const auto& [name, provider] : providers->items()) {
            if (!provider.is_object())
                continue;
            fileProviders.insert(name);
            if (auto key = provider.find("apiKey");
                key != provider.end() && key->is_string() &&
                key->get_ref<const std::string&>().starts_with('!'))
                return -1;
        }
    }

    // The default: none, a catalog provider or a provider of the file, with or without a model.
    static const std::optional<std::string> kProviders[] = {std::nullopt, "anthropic", "local",
                                                            "custom"};
    static const std::optional<std::string> kModels[] = {std::nullopt, "m1"};
    const std::optional<std::string>& defaultProvider = kProviders[data[0] & 3];
    const std::optional<std::string>& defaultModel = kModels[(data[0] >> 2) & 1];

    if (!writeFileAtomic(f.file, text))
        fault("cannot write models.json");
    FakeIo io;
    io.env["LOCAL_KEY"] = "from-the-environment";
    ConfigProblems problems;
    const std::vector<Model> models =
        loadModelList(io, f.dir, defaultProvider, defaultModel, &problems);
    for (const std::string& line : problems.lines)
        if (!line.starts_with(f.file + ": "))
            fault("a problem that does not name the file");

    size_t fileModels = 0;
    while (fileModels < models.size() && fileProviders.count(models[fileModels].provider))
        ++fileModels;
    for (size_t i = 0; i < models.size(); ++i) {
        const Model& m = models[i];
        if (m.baseUrl.empty())
            fault("a model without a base URL");
        const bool added = i + 1 == models.size() && defaultProvider && defaultModel &&
                           m.provider == *defaultProvider && m.id == *defaultModel;
        if (i >= fileModels && fileProviders.count(m.provider) && !added)
            fault("a model of a file provider after the catalog's");
    }

    if (defaultProvider && defaultModel && providers && fileProviders.count(*defaultProvider)) {
        const Json& provider = (*providers)[*defaultProvider];
        auto url = provider.find("baseUrl");
        if (url != provider.end() && url->is_string() &&
            !url->get_ref<const std::string&>().empty() &&
            std::none_of(models.begin(), models.end(), [&](const Model& m) {
                return m.provider == *defaultProvider && m.id == *defaultModel;
            }))
            fault("the default model of a file provider with a base URL is missing");
    }
    return 0;
}
