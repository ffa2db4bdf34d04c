// hooks.json and what goes to and comes back from a hook. The input is cut at its first four
// record separators (0x1E): the hooks.json text, a tool name, its arguments, its result and a
// hook's standard error. The first byte chooses whether the hook runs.
// - a file adds entries only when it is a valid JSON object, and every entry has a command and a
//   time limit within 100 ms to 2 minutes;
// - what a hook reads is one valid JSON object whose "tool" is the tool's name and whose "args"
//   is the arguments when they are exactly one JSON value, else the arguments as a string: text
//   the model wrote never adds members;
// - a hook that exits with 2 blocks with its standard error, cut to at most 2,000 bytes and never
//   inside a character (run for one input in four: each starts a shell).
#include "base/json/json_scan.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "tools/hooks.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using namespace vesk;
using Json = nlohmann::ordered_json;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "hooks fault: %s\n", what);
    __builtin_trap();
}

std::string scratch(std::string_view what) {
    return tempDirectory() + "/vesk-fuzz-hooks-" + std::to_string(::getpid()) + "-" +
           std::string(what);
}

std::vector<std::string_view> cutAtSeparators(std::string_view text, size_t pieces) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < pieces) {
        const size_t nul = text.find('\x1e');
        if (nul == std::string_view::npos)
            break;
        out.push_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    out.push_back(text);
    out.resize(pieces);
    return out;
}

void checkConfig(std::string_view text) {
    const std::string path = scratch("hooks.json");
    if (!writeFileAtomic(path, text))
        fault("cannot write hooks.json");
    HooksConfig config;
    (void)parseHooksConfig(path, config);
    const std::vector<HookEntry>* lists[] = {&config.preToolCall, &config.postToolCall,
                                             &config.input, &config.sessionStart,
                                             &config.compaction};
    bool any = false;
    for (const auto* list : lists)
        for (const HookEntry& entry : *list) {
            any = true;
            if (entry.command.empty())
                fault("an entry without a command");
            if (entry.timeoutMs < 100 || entry.timeoutMs > 120'000)
                fault("a time limit out of its bounds");
        }
    if (any && !(isValidJson(text) && text.find('{') == text.find_first_not_of(" \t\r\n")))
        fault("entries from a file that is no JSON object");
}

void checkInput(std::string_view name, std::string_view args, std::string_view result) {
    for (HookEvent event : {HookEvent::PreToolCall, HookEvent::PostToolCall, HookEvent::Input}) {
        HookInvocation inv;
        inv.name = name;
        inv.argumentsJson = args;
        inv.resultText = result;
        inv.event = event;
        const auto input = buildHookInput(inv, "/work/dir");
        if (!input)
            fault("no input for an event that runs hooks");
        if (!isValidJson(*input))
            fault("a hook's input is not valid JSON");
        const Json doc = Json::parse(*input, nullptr, false);
        if (!doc.is_object())
            fault("a hook's input is no object");
        const size_t expectedMembers = event == HookEvent::Input          ? 2
                                       : event == HookEvent::PostToolCall ? 5
                                                                          : 4;
        if (doc.size() != expectedMembers)
            fault("a hook's input has other members than its own");
        if (event == HookEvent::Input)
            continue;
        if (isValidUtf8(name) && doc["tool"] != Json(std::string(name)))
            fault("the tool's name");
        const Json& got = doc["args"];
        if (args.empty()) {
            if (got != Json::object())
                fault("empty arguments are not {}");
        } else if (isValidJson(args)) {
            if (got != Json::parse(args, nullptr, false))
                fault("arguments that are one JSON value are not passed as that value");
        } else if (!got.is_string()) {
            fault("arguments that are no JSON value are not passed as a string");
        }
    }
}

void checkReason(std::string_view err) {
    const std::string path = scratch("stderr");
    if (!writeFileAtomic(path, err))
        fault("cannot write the hook's output");
    const std::vector<HookEntry> entries = {{"cat '" + path + "' >&2; exit 2", {}, 10'000}};
    const auto reason = runHookEntries(entries, std::nullopt, "{}", "");
    if (!reason)
        fault("a hook that exits with 2 did not block");
    if (err.empty()) {
        if (*reason != "blocked by hook")
            fault("the reason of a hook that wrote nothing");
        return;
    }
    if (reason->size() > 2000 || !err.starts_with(*reason))
        fault("the reason is not a prefix of at most 2,000 bytes of the hook's output");
    if (isValidUtf8(err.substr(0, 4096)) && !isValidUtf8(*reason))
        fault("the reason was cut inside a character");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536)
        return 0;
    const bool runHook = data[0] % 4 == 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto parts = cutAtSeparators(text, 5);
    checkConfig(parts[0]);
    checkInput(parts[1], parts[2], parts[3]);
    if (runHook)
        checkReason(parts[4]);
    return 0;
}
