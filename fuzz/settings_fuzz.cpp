// The settings.json reader and the writer that merges the record back, on the user's file and a
// project's overlay made of the input (cut at its first NUL byte: user file before, project file
// after). Whatever the files hold:
// - a file is applied exactly when the JSON library reads it as an object, by the file reader
//   and the text reader alike, and applying it a second time changes nothing;
// - every bounded number stays within its bounds and command tools have unique, valid names;
// - a save over a file that is no object fails and leaves the file as it was;
// - a save otherwise keeps every key of the file in its place, and every key the program does not
//   write with its value (enabledModels goes when the record has no list); reading the saved file
//   gives the user's own values back, also when a project overlay was laid over them (a project
//   never leaks into the user's file).
#include "app/paths.h"
#include "app/settings.h"
#include "base/json/config_file.h"
#include "base/json/json_scan.h"
#include "platform/files.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "settings fault: %s\n", what);
    __builtin_trap();
}

// The keys the writer owns; every other key of the user's file must come through a save untouched.
constexpr std::array<std::string_view, 37> kWrittenKeys = {
    "compaction",         "defaultProvider",        "defaultModel",
    "defaultThinkingLevel", "theme",                "showImages",
    "imageWidthCells",    "enabledModels",          "tuiMode",
    "steeringMode",       "followUpMode",           "fullscreenScrollbar",
    "fullscreenWheelScrollLines", "defaultProjectTrust", "hideThinkingBlock",
    "enableSkillCommands", "editorPaddingX",        "outputPad",
    "autocompleteMaxVisible", "clearOnShrink",      "showTerminalProgress",
    "quietStartup",       "doubleEscapeAction",     "treeFilterMode",
    "httpIdleTimeoutMs",  "fullscreenCopyOnSelect", "fullscreenExitOutput",
    "transport",          "sessionShareDestination", "cacheWarming",
    "markdown",           "collapseChangelog",      "images",
    "showHardwareCursor", "warnings",               "notices",
    "modelThinkingLevels"};

bool written(std::string_view key) {
    return std::find(kWrittenKeys.begin(), kWrittenKeys.end(), key) != kWrittenKeys.end();
}

// Every value a settings file can set, as one comparable text.
std::string describe(const Settings& s) {
    Json d;
    auto word = [](auto v) { return std::string(settingsWord(v)); };
    if (s.enabledModels)
        d["enabledModels"] = *s.enabledModels;
    if (s.defaultProvider)
        d["defaultProvider"] = *s.defaultProvider;
    if (s.defaultModel)
        d["defaultModel"] = *s.defaultModel;
    if (s.defaultTools)
        d["defaultTools"] = *s.defaultTools;
    for (const auto& t : s.commandTools)
        d["commandTools"].push_back({t.name, t.command, t.description, t.schema});
    if (s.theme)
        d["theme"] = *s.theme;
    d["compaction"] = {s.compaction.reserveTokens, s.compaction.keepRecentTokens,
                       s.compaction.enabled};
    d["httpIdleTimeoutMs"] = s.httpIdleTimeoutMs;
    if (s.fullscreenWheelScrollLines)
        d["fullscreenWheelScrollLines"] = *s.fullscreenWheelScrollLines;
    d["imageWidthCells"] = s.imageWidthCells;
    d["autocompleteMaxVisible"] = s.autocompleteMaxVisible;
    d["treeFilterMode"] = word(s.treeFilterMode);
    d["showImages"] = s.showImages;
    d["steeringMode"] = word(s.steeringMode);
    d["followUpMode"] = word(s.followUpMode);
    d["defaultProjectTrust"] = word(s.defaultProjectTrust);
    d["hideThinkingBlock"] = s.hideThinkingBlock;
    d["enableSkillCommands"] = s.enableSkillCommands;
    d["editorPaddingX"] = s.editorPaddingX;
    d["outputPad"] = s.outputPad;
    d["tuiMode"] = word(s.tuiMode);
    d["clearOnShrink"] = s.clearOnShrink;
    d["showTerminalProgress"] = s.showTerminalProgress;
    d["quietStartup"] = word(s.quietStartup);
    d["doubleEscapeAction"] = word(s.doubleEscapeAction);
    if (s.defaultThinkingLevel)
        d["defaultThinkingLevel"] = std::string(thinkingLevelWord(*s.defaultThinkingLevel));
    d["fullscreenScrollbar"] = word(s.fullscreenScrollbar);
    d["fullscreenCopyOnSelect"] = s.fullscreenCopyOnSelect;
    d["fullscreenExitOutput"] = word(s.fullscreenExitOutput);
    d["transport"] = word(s.transport);
    d["sessionShareDestination"] = word(s.sessionShareDestination);
    d["cacheWarming"] = word(s.cacheWarming);
    d["mermaid"] = word(s.markdown.mermaid);
    d["collapseChangelog"] = s.collapseChangelog;
    d["images"] = {s.images.autoResize, s.images.blockImages};
    d["showHardwareCursor"] = s.showHardwareCursor;
    d["warnings"] = s.warnings.anthropicExtraUsage;
    d["notices"] = {s.notices.cacheMisses, s.notices.cacheWarming, s.notices.compactionCosts,
                    s.notices.reasoningDrops};
    return d.dump();
}

bool validToolName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

void checkBounds(const Settings& s) {
    if (s.autocompleteMaxVisible < 3 || s.autocompleteMaxVisible > 20)
        fault("autocompleteMaxVisible outside 3..20");
    if (s.editorPaddingX > 3)
        fault("editorPaddingX over 3");
    if (s.httpIdleTimeoutMs > 3'600'000)
        fault("httpIdleTimeoutMs over an hour");
    if (s.imageWidthCells == 0 || s.fullscreenWheelScrollLines == 0u)
        fault("a zero count taken");
    for (size_t i = 0; i < s.commandTools.size(); ++i) {
        if (!validToolName(s.commandTools[i].name))
            fault("command tool with an invalid name");
        for (size_t j = 0; j < i; ++j)
            if (s.commandTools[j].name == s.commandTools[i].name)
                fault("two command tools of one name");
    }
}

// The folders of this process: an agent directory and a project below a private temporary root.
struct Folders {
    std::string root;
    std::string agent;
    std::string project;
    std::string userFile;
    std::string projectFile;
};

const Folders& folders() {
    // Never destroyed: the clean-up at exit runs after the static destructors.
    static const Folders& f = *new Folders([] {
        Folders f;
        std::string pattern = "/dev/shm/vesk_settings_fuzz_XXXXXX";
        if (!mkdtemp(pattern.data())) {
            pattern = tempDirectory() + "/vesk_settings_fuzz_XXXXXX";
            if (!mkdtemp(pattern.data()))
                fault("no temporary folder");
        }
        f.root = pattern;
        f.agent = joinPath(f.root, "agent");
        f.project = joinPath(f.root, "project");
        f.userFile = joinPath(f.agent, "settings.json");
        f.projectFile = joinPath(projectConfigDir(f.project), "settings.json");
        (void)makePath(f.agent);
        (void)makePath(projectConfigDir(f.project));
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folders().root, ignored);
        });
        return f;
    }());
    return f;
}

void put(const std::string& path, std::string_view text) {
    if (!writeFileAtomic(path, text))
        fault("cannot write a test file");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Folders& f = folders();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string_view userText = input.substr(0, cut);
    const std::optional<std::string_view> projectText =
        cut == std::string_view::npos ? std::nullopt : std::optional(input.substr(cut + 1));

    const Json userDoc = Json::parse(userText, nullptr, false);
    const bool userIsObject = !userDoc.is_discarded() && userDoc.is_object();

    put(f.userFile, userText);
    Settings user;
    user.agentDir = f.agent;
    ConfigProblems problems;
    if (applySettingsFile(user, f.userFile, &problems) != userIsObject)
        fault("file applied although it is no object, or skipped although it is one");
    for (const std::string& line : problems.lines)
        if (!line.starts_with(f.userFile + ": "))
            fault("a problem that does not name the file");
    Settings fromText;
    parseSettingsJson(fromText, userText);
    const std::string userValues = describe(user);
    if (describe(fromText) != userValues)
        fault("file and text readers differ");
    checkBounds(user);
    Settings twice = user;
    applySettingsFile(twice, f.userFile);
    if (describe(twice) != userValues)
        fault("applying the file again changed the record");

    Settings current = user;
    if (projectText) {
        put(f.projectFile, *projectText);
        applyProjectSettings(current, f.project);
        checkBounds(current);
        (void)removeFile(f.projectFile);
    }

    const Result<void> saved = saveSettings(current);
    const auto after = readFile(f.userFile);
    if (!after)
        fault("the user's file is gone");
    if (!userIsObject) {
        if (saved || *after != userText)
            fault("a file that is no object was overwritten");
        return 0;
    }
    if (!saved)
        fault("save failed");
    if (!isValidJson(*after))
        fault("saved file is not JSON");

    Json savedDoc = Json::parse(*after, nullptr, false);
    if (!savedDoc.is_object())
        fault("saved file is no object");
    auto next = savedDoc.items().begin();
    for (const auto& [key, value] : userDoc.items()) {
        // No list of enabled models means every model, and the writer removes the key; reading
        // the saved file back (below) shows whether the user's scope survived.
        if (key == "enabledModels" && !savedDoc.contains(key))
            continue;
        // Keys keep their order; a key the program does not write keeps its value.
        while (next != savedDoc.items().end() && next.key() != key)
            ++next;
        if (next == savedDoc.items().end())
            fault("a key of the file was lost or moved");
        if (!written(key) && next.value() != value)
            fault("a key the program does not write changed");
    }

    Settings reread;
    reread.agentDir = f.agent;
    applySettingsFile(reread, f.userFile);
    if (describe(reread) != userValues)
        fault("reading the saved file does not give the user's values");
    return 0;
}
