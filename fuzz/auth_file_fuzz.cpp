// auth.json as the login flows read and rewrite it (readAuthFile, through storedApiKeyProviders,
// saveApiKey and removeApiKey) and as start-up reads its keys (parseAuthCredentials). The first
// input byte chooses the provider a key is saved for and removed from; the rest is the file.
// - the file is usable exactly when the project's document reader takes it as an object, and
//   the names listed for /logout are then its member names, sorted (none otherwise);
// - every key start-up reads is one the login flows list (the two readers of one file);
// - saving and removing keep every other member, in order and unchanged, and leave a file both
//   readers read; an unusable file is never replaced.
#include "base/json/json_document.h"
#include "models/auth_store.h"
#include "models/model_registry.h"
#include "platform/files.h"
#include "scratch_folder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using namespace vesk;
using Json = nlohmann::ordered_json;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "auth.json fault: %s\n", what);
    __builtin_trap();
}

// The file as the document reader reads it; discarded when it is no object.
Json readObject(std::string_view text) {
    Json doc = parseJsonDocument(text);
    return !doc.is_discarded() && doc.is_object() ? doc : Json(Json::value_t::discarded);
}

std::string fileText(const std::string& path) {
    Result<std::string> text = readFile(path);
    if (!text)
        fault("cannot read auth.json back");
    return std::move(*text);
}

// The listing and start-up's keys agree with the document reader's view of the file.
void checkReaders(const std::string& dir, std::string_view text) {
    const Json doc = readObject(text);
    std::vector<std::string> expected;
    if (!doc.is_discarded())
        for (const auto& [name, value] : doc.items())
            expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    if (storedApiKeyProviders(dir) != expected)
        fault("the listed providers are not the file's members");
    for (const AuthCredential& credential : parseAuthCredentials(text))
        if (!std::binary_search(expected.begin(), expected.end(), credential.provider))
            fault("start-up reads a key the login flows do not see");
}

// `after` holds what `before` held but the provider's member, in order, then `added` if any.
void checkKept(const Json& before, const Json& after, const std::string& provider,
               const Json* added) {
    Json expected = Json::object();
    for (const auto& [name, value] : before.items())
        if (name != provider)
            expected[name] = value;
    if (added)
        expected[provider] = *added;
    if (after.dump() != expected.dump())
        fault("a rewrite changed other members");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string& dir = fuzz::scratchFolder("auth-file");
    const std::string path = formatAuthJsonPath(dir);
    if (!writeFileAtomic(path, text))
        fault("cannot write auth.json");
    checkReaders(dir, text);

    const Json before = readObject(text);
    std::string provider = data[0] & 1 ? "anthropic" : "p\xc3\xa9";
    if ((data[0] & 2) && !before.is_discarded() && !before.empty())
        provider = before.begin().key();

    const auto removed = removeApiKey(dir, provider);
    const std::string afterRemove = fileText(path);
    if (before.is_discarded()) {
        if (removed || afterRemove != text)
            fault("an unusable file was rewritten");
    } else {
        if (!removed || *removed != before.contains(provider))
            fault("the removal's answer");
        checkReaders(dir, afterRemove);
        checkKept(before, readObject(afterRemove), provider, nullptr);
    }

    const auto saved = saveApiKey(dir, provider, "key-1");
    const std::string afterSave = fileText(path);
    if (before.is_discarded()) {
        if (saved || afterSave != text)
            fault("an unusable file was replaced");
        return 0;
    }
    if (!saved)
        fault("a key could not be saved to a usable file");
    checkReaders(dir, afterSave);
    const Json added = Json::parse(R"({"type":"api_key","key":"key-1"})");
    checkKept(before, readObject(afterSave), provider, &added);
    const std::vector<AuthCredential> credentials = parseAuthCredentials(afterSave);
    if (std::none_of(credentials.begin(), credentials.end(), [&](const AuthCredential& c) {
            return c.provider == provider && c.key == "key-1";
        }))
        fault("start-up does not read the saved key");
    return 0;
}
