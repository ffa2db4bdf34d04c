/*
 * Loads hook commands from up to two JSON files and runs them as shell commands around tool calls
 * and submitted input. parseHooksConfig appends each event's valid entries to a HooksConfig.
 * loadHooksConfig calls it for the agent file and then, when trusted, for the project file, so
 * agent entries run first. runToolHooks picks the event's list and builds the JSON each hook reads
 * on stdin with buildHookInput. It then calls runHookEntries, which stops at the first hook that
 * exits with 2. makeHookListener bundles a config and folder into one shared callable.
 */
#include "tools/hooks.h"

#include "base/json/json_document.h"
#include "base/json/json_scan.h"
#include "base/json/json_writer.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/process.h"

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kStderrHeld = 4096;
constexpr size_t kReasonLimit = 2000;
constexpr std::string_view kDefaultReason = "blocked by hook";

// A missing, non-integer or out-of-range timeout_ms gives 10,000: 50 or 200000 become 10,000,
// while 5000 stays 5000. A float such as 5000.0 is not an integer to the library, so it also falls
// back.
uint32_t entryTimeout(const Json& entry) {
    auto it = entry.find("timeout_ms");
    if (it == entry.end() || !it->is_number_integer())
        return 10'000;
    // Unsigned and signed values are read separately, so a huge unsigned value is range-checked
    // before narrowing and a negative one fails the check.
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        return v >= 100 && v <= 120'000 ? static_cast<uint32_t>(v) : 10'000;
    }
    auto v = it->get<int64_t>();
    return v >= 100 && v <= 120'000 ? static_cast<uint32_t>(v) : 10'000;
}

// An absent or non-array key gives no entries. Elements that are not objects, or whose command is
// missing, not a string or empty, are dropped silently. Non-string items in tools are dropped, so
// a tools list holding only such items ends up empty and the entry then applies to every tool.
std::vector<HookEntry> parseHookEntries(const Json& root, std::string_view key) {
    std::vector<HookEntry> entries;
    auto it = root.find(key);
    if (it == root.end() || !it->is_array())
        return entries;
    for (const auto& element : *it) {
        if (!element.is_object())
            continue;
        auto command = element.find("command");
        if (command == element.end() || !command->is_string() ||
            command->get_ref<const std::string&>().empty())
            continue;
        HookEntry entry;
        entry.command = command->get<std::string>();
        if (auto tools = element.find("tools"); tools != element.end() && tools->is_array())
            for (const auto& t : *tools)
                if (t.is_string())
                    entry.tools.push_back(t.get<std::string>());
        entry.timeoutMs = entryTimeout(element);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Appends instead of replacing, so the project file adds to the agent file's lists.
void appendEntries(std::vector<HookEntry>& list, std::vector<HookEntry> more) {
    for (auto& e : more)
        list.push_back(std::move(e));
}

// Tool arguments go in as they are when they are exactly one JSON value, so the hook sees the
// model's object; anything else goes in as a JSON string, so text written by the model can never
// add members (a second "tool") to the object a policy hook reads.
void appendArguments(std::string& out, std::string_view args) {
    if (args.empty()) {
        out += "{}";
        return;
    }
    // The library would take a NUL byte for the end of the text and pass "{...} NUL ..." whole,
    // which no hook can read; the program's own check refuses it.
    if (isValidJson(args))
        out += args;
    else
        writeJsonString(out, args, kHookInputJson);
}

// With no tool name (input events), or with an entry listing no tools, the entry applies.
// Otherwise the name must equal a listed one byte for byte.
bool entryApplies(const HookEntry& entry, std::optional<std::string_view> toolName) {
    if (!toolName || entry.tools.empty())
        return true;
    for (const auto& t : entry.tools)
        if (t == *toolName)
            return true;
    return false;
}

} // namespace

Result<void> parseHooksConfig(const std::string& path, HooksConfig& config) {
    auto text = readFile(path, kHooksFileLimit);
    if (!text)
        return fail(text.error());
    Json root = parseJsonDocument(*text);
    // Unparseable text is an error, but valid JSON of another kind, such as an array, adds nothing
    // and still counts as success.
    if (root.is_discarded())
        return fail(Error::InvalidJson);
    if (!root.is_object())
        return {};
    appendEntries(config.preToolCall, parseHookEntries(root, "pre_tool_call"));
    appendEntries(config.postToolCall, parseHookEntries(root, "post_tool_call"));
    appendEntries(config.input, parseHookEntries(root, "input"));
    appendEntries(config.sessionStart, parseHookEntries(root, "session_start"));
    appendEntries(config.compaction, parseHookEntries(root, "compaction"));
    return {};
}

HooksConfig loadHooksConfig(std::string_view agentDir, std::string_view cwd, bool trusted) {
    HooksConfig config;
    (void)parseHooksConfig(std::string(agentDir) + "/hooks.json", config);
    if (trusted)
        (void)parseHooksConfig(std::string(cwd) + "/.mivo/hooks.json", config);
    return config;
}

void freeHooksConfig(HooksConfig& config) {
    config = HooksConfig{};
}

std::optional<std::string> buildHookInput(const HookInvocation& inv, std::string_view cwd) {
    std::string s;
    switch (inv.event) {
    case HookEvent::PreToolCall:
    case HookEvent::PostToolCall:
        // Example for pre_tool_call on ls:
        // {"hook":"pre_tool_call","tool":"ls","args":{"path":"."},"cwd":"/w"}. post_tool_call adds
        // "result" before "cwd".
        s = inv.event == HookEvent::PreToolCall ? R"({"hook":"pre_tool_call","tool":)"
                                                : R"({"hook":"post_tool_call","tool":)";
        writeJsonString(s, inv.name, kHookInputJson);
        s += R"(,"args":)";
        appendArguments(s, inv.argumentsJson);
        if (inv.event == HookEvent::PostToolCall) {
            s += R"(,"result":)";
            writeJsonString(s, inv.resultText, kHookInputJson);
        }
        s += R"(,"cwd":)";
        writeJsonString(s, cwd, kHookInputJson);
        s += '}';
        return s;
    case HookEvent::Input:
        // For input events the submitted text travels in the invocation's name field and is
        // written as "text".
        s = R"({"hook":"input","text":)";
        writeJsonString(s, inv.name, kHookInputJson);
        s += '}';
        return s;
    case HookEvent::Compaction:
        break;
    }
    return std::nullopt;
}

std::optional<std::string> runHookEntries(const std::vector<HookEntry>& entries,
                                          std::optional<std::string_view> toolName,
                                          std::string_view stdinText, std::string_view cwd) {
    for (const auto& entry : entries) {
        if (!entryApplies(entry, toolName))
            continue;
        ProcessSpec spec;
        // Each command goes through /bin/sh -c, so it may use pipes and quoting.
        spec.argv = {"/bin/sh", "-c", entry.command};
        if (!cwd.empty())
            spec.cwd = std::string(cwd);
        spec.stdinData = std::string(stdinText);
        // Hook stdout is not used here. stderr is held up to 4096 bytes because it may become the
        // block reason.
        spec.stdoutLimit = 0;
        spec.stderrLimit = kStderrHeld;
        // Widened before multiplying: 120,000 ms times 1,000,000 is 1.2e11 ns, beyond uint32_t.
        spec.timeoutNs = static_cast<int64_t>(entry.timeoutMs) * 1'000'000;
        auto run = runProcess(spec);
        // A hook that cannot start, runs out of time or does not exit normally is ignored.
        if (!run || run->stopped || !run->exitCode || *run->exitCode != 2)
            continue;
        // Exit 2 with empty stderr still blocks, with the default reason. Otherwise the reason is
        // stderr cut by utf8Prefix to kReasonLimit (2000) bytes.
        if (run->err.empty())
            return std::string(kDefaultReason);
        return std::string(utf8Prefix(run->err, kReasonLimit));
    }
    return std::nullopt;
}

std::optional<std::string> runToolHooks(const HookRunnerContext& context,
                                        const HookInvocation& inv) {
    if (!context.config)
        return std::nullopt;
    const HooksConfig& config = *context.config;
    // Every case either sets entries or returns, so the null check below only matters for an event
    // value outside the enum.
    const std::vector<HookEntry>* entries = nullptr;
    switch (inv.event) {
    case HookEvent::PreToolCall:
        entries = &config.preToolCall;
        break;
    case HookEvent::PostToolCall:
        entries = &config.postToolCall;
        break;
    case HookEvent::Input:
        entries = &config.input;
        break;
    case HookEvent::Compaction:
        return std::nullopt;
    }
    if (!entries || entries->empty())
        return std::nullopt;
    auto input = buildHookInput(inv, context.cwd);
    if (!input)
        return std::nullopt;
    std::optional<std::string_view> tool;
    // Input has no tool, so tool filters do not apply and every input entry runs.
    if (inv.event != HookEvent::Input)
        tool = inv.name;
    auto reason = runHookEntries(*entries, tool, *input, context.cwd);
    // Post-call hooks still run, but any exit-2 reason is discarded because the call has already
    // happened.
    if (inv.event == HookEvent::PostToolCall)
        return std::nullopt;
    return reason;
}

HookListener makeHookListener(HooksConfig config, std::string cwd) {
    struct Owned {
        HooksConfig config;
        HookRunnerContext context;
    };
    // The config lives in the shared block and the context points at it. The block never moves, so
    // the pointer stays valid while any copy of the listener holds the shared_ptr.
    auto owned = std::make_shared<Owned>();
    owned->config = std::move(config);
    owned->context = {&owned->config, std::move(cwd)};
    // Captured as a pointer to const, so every copy of the listener shares one read-only config.
    return [owned = std::shared_ptr<const Owned>(std::move(owned))](const HookInvocation& inv) {
        return runToolHooks(owned->context, inv);
    };
}

} // namespace vesk
