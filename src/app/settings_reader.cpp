// settings.json reader: applies the members it knows onto the record, so a second file overlays
// the first.
#include "app/settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/paths.h"
#include "base/json/json_writer.h"
#include "models/model_registry.h"
#include "base/json/json_document.h"
#include "platform/files.h"

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

constexpr size_t kSettingsFileLimit = 1024 * 1024;

template <typename E, size_t N> struct WordTable {
    std::array<std::string_view, N> words;
    std::string_view word(E v) const { return words[static_cast<size_t>(v) % N]; }
    std::optional<E> parse(std::string_view text) const {
        for (size_t i = 0; i < N; ++i)
            if (words[i] == text)
                return static_cast<E>(i);
        return std::nullopt;
    }
};

constexpr WordTable<QueueMode, 2> kQueueMode{{"one-at-a-time", "all"}};
constexpr WordTable<TreeFilterMode, 5> kTreeFilterMode{
    {"default", "no-tools", "user-only", "labeled-only", "all"}};
constexpr WordTable<ProjectTrustMode, 3> kProjectTrustMode{{"ask", "always", "never"}};
constexpr WordTable<TuiMode, 2> kTuiMode{{"regular", "fullscreen"}};
constexpr WordTable<QuietStartup, 3> kQuietStartup{{"false", "header", "true"}};
constexpr WordTable<DoubleEscapeAction, 3> kDoubleEscapeAction{{"tree", "fork", "none"}};
constexpr WordTable<FullscreenScrollbar, 3> kFullscreenScrollbar{{"auto", "always", "hidden"}};
constexpr WordTable<FullscreenExitOutput, 2> kFullscreenExitOutput{{"transcript", "resume-hint"}};
constexpr WordTable<ProviderTransport, 4> kProviderTransport{
    {"sse", "websocket", "websocket-cached", "auto"}};
constexpr WordTable<ShareDestination, 3> kShareDestination{{"auto", "gist", "dovra"}};
constexpr WordTable<CacheWarmingMode, 3> kCacheWarmingMode{{"off", "streaming", "idle"}};
constexpr WordTable<MermaidMode, 3> kMermaidMode{{"off", "final", "streaming"}};

// A JSON number as an unsigned whole number: fractions cut off, negatives larger than any bound.
std::optional<uint64_t> readNumber(const Json& v) {
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        return i < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(i);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isnan(d))
            return std::nullopt;
        if (d < 0 || d >= 18446744073709551616.0)
            return std::numeric_limits<uint64_t>::max();
        return static_cast<uint64_t>(d);
    }
    return std::nullopt;
}

// Unbounded 32-bit fields keep the low value of a number that does not fit: saturate instead.
uint32_t saturate32(uint64_t v) {
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(v);
}

const Json* member(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

void readBool(const Json& obj, std::string_view key, bool& field) {
    if (const Json* v = member(obj, key); v && v->is_boolean())
        field = v->get<bool>();
}

void readString(const Json& obj, std::string_view key, std::optional<std::string>& field) {
    if (const Json* v = member(obj, key); v && v->is_string())
        field = v->get<std::string>();
}

// A word of the type's table sets its code; any other string leaves the field.
template <typename E, size_t N>
void readWord(const Json& obj, std::string_view key, const WordTable<E, N>& table, E& field) {
    if (const Json* v = member(obj, key); v && v->is_string())
        if (auto code = table.parse(v->get_ref<const std::string&>()))
            field = *code;
}

void readQueueMode(const Json& obj, std::string_view key, QueueMode& field) {
    if (const Json* v = member(obj, key); v && v->is_string())
        field = v->get_ref<const std::string&>() == "all" ? QueueMode::All : QueueMode::OneAtATime;
}

std::optional<std::vector<std::string>> stringArray(const Json& v) {
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string())
            continue;
        out.push_back(e.get<std::string>());
    }
    return out;
}

bool validToolName(std::string_view name) {
    if (name.empty())
        return false;
    for (char c : name) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

void readCommandTools(const Json& v, std::vector<CommandToolConfig>& list) {
    if (!v.is_array())
        return;
    for (const auto& e : v) {
        if (!e.is_object())
            continue;
        const Json* name = member(e, "name");
        const Json* command = member(e, "command");
        if (!name || !name->is_string() || !command || !command->is_string())
            continue;
        CommandToolConfig tool;
        tool.name = name->get<std::string>();
        if (!validToolName(tool.name))
            continue;
        tool.command = command->get<std::string>();
        if (const Json* d = member(e, "description"); d && d->is_string())
            tool.description = d->get<std::string>();
        if (const Json* s = member(e, "schema"))
            tool.schema = jsonValueText(*s, kConfigJson);
        auto same = std::find_if(list.begin(), list.end(),
                                 [&](const CommandToolConfig& t) { return t.name == tool.name; });
        if (same != list.end())
            *same = std::move(tool);
        else
            list.push_back(std::move(tool));
    }
}

void readFullscreenScrollbar(const Json& obj, FullscreenScrollbar& field) {
    if (const Json* v = member(obj, "fullscreenScrollbar"); v && v->is_string()) {
        const auto& w = v->get_ref<const std::string&>();
        if (w == "always")
            field = FullscreenScrollbar::Always;
        else if (w == "hidden")
            field = FullscreenScrollbar::Hidden;
    }
}

// "auto" (absent) or a line count above 0.
void readWheelScrollLines(const Json& obj, std::optional<uint32_t>& field) {
    if (const Json* v = member(obj, "fullscreenWheelScrollLines")) {
        if (v->is_string() && v->get_ref<const std::string&>() == "auto")
            field.reset();
        else if (auto n = readNumber(*v); n && *n != 0)
            field = saturate32(*n);
    }
}

// true, false or "header" (any other text is false).
void readQuietStartup(const Json& obj, QuietStartup& field) {
    if (const Json* v = member(obj, "quietStartup")) {
        if (v->is_boolean())
            field = v->get<bool>() ? QuietStartup::True : QuietStartup::False;
        else if (v->is_string())
            field = v->get_ref<const std::string&>() == "header" ? QuietStartup::Header
                                                                 : QuietStartup::False;
    }
}

// False when the member is there but not a list.
bool readDefaultTools(const Json& obj, std::optional<std::vector<std::string>>& field) {
    const Json* v = member(obj, "defaultTools");
    if (!v)
        return true;
    if (!v->is_array())
        return false;
    std::vector<std::string> tools;
    for (const auto& e : *v) {
        if (!e.is_string())
            break; // keeps the strings before the bad element
        tools.push_back(e.get<std::string>());
    }
    field = std::move(tools);
    return true;
}

// False when the member is there but not an object.
bool readCompaction(const Json& obj, CompactionSettings& field) {
    const Json* v = member(obj, "compaction");
    if (!v)
        return true;
    if (!v->is_object())
        return false;
    if (const Json* n = member(*v, "reserveTokens"))
        if (auto x = readNumber(*n))
            field.reserveTokens = saturate32(*x);
    if (const Json* n = member(*v, "keepRecentTokens"))
        if (auto x = readNumber(*n))
            field.keepRecentTokens = saturate32(*x);
    readBool(*v, "enabled", field.enabled);
    return true;
}

void applyObject(Settings& s, const Json& obj) {
    readString(obj, "defaultProvider", s.defaultProvider);
    readString(obj, "defaultModel", s.defaultModel);
    readQueueMode(obj, "steeringMode", s.steeringMode);
    readQueueMode(obj, "followUpMode", s.followUpMode);
    readFullscreenScrollbar(obj, s.fullscreenScrollbar);
    readWheelScrollLines(obj, s.fullscreenWheelScrollLines);
    readWord(obj, "tuiMode", kTuiMode, s.tuiMode);
    readWord(obj, "defaultProjectTrust", kProjectTrustMode, s.defaultProjectTrust);
    readBool(obj, "hideThinkingBlock", s.hideThinkingBlock);
    readBool(obj, "enableSkillCommands", s.enableSkillCommands);
    if (const Json* v = member(obj, "editorPaddingX"))
        if (auto n = readNumber(*v))
            s.editorPaddingX = static_cast<uint8_t>(std::min<uint64_t>(*n, 3));
    if (const Json* v = member(obj, "outputPad"); v && v->is_number())
        if (auto n = readNumber(*v))
            s.outputPad = *n != 0;
    if (const Json* v = member(obj, "autocompleteMaxVisible"))
        if (auto n = readNumber(*v))
            s.autocompleteMaxVisible = static_cast<uint8_t>(std::clamp<uint64_t>(*n, 3, 20));
    readBool(obj, "clearOnShrink", s.clearOnShrink);
    readBool(obj, "showTerminalProgress", s.showTerminalProgress);
    readQuietStartup(obj, s.quietStartup);
    readWord(obj, "doubleEscapeAction", kDoubleEscapeAction, s.doubleEscapeAction);
    readWord(obj, "treeFilterMode", kTreeFilterMode, s.treeFilterMode);
    if (const Json* v = member(obj, "httpIdleTimeoutMs"))
        if (auto n = readNumber(*v))
            s.httpIdleTimeoutMs = static_cast<uint32_t>(std::min<uint64_t>(*n, 3'600'000));
    readBool(obj, "fullscreenCopyOnSelect", s.fullscreenCopyOnSelect);
    readWord(obj, "fullscreenExitOutput", kFullscreenExitOutput, s.fullscreenExitOutput);
    readWord(obj, "transport", kProviderTransport, s.transport);
    readWord(obj, "sessionShareDestination", kShareDestination, s.sessionShareDestination);
    readWord(obj, "cacheWarming", kCacheWarmingMode, s.cacheWarming);
    if (const Json* v = member(obj, "markdown"); v && v->is_object())
        readWord(*v, "mermaid", kMermaidMode, s.markdown.mermaid);
    readBool(obj, "collapseChangelog", s.collapseChangelog);
    if (const Json* v = member(obj, "images"); v && v->is_object()) {
        readBool(*v, "autoResize", s.images.autoResize);
        readBool(*v, "blockImages", s.images.blockImages);
    }
    readBool(obj, "showHardwareCursor", s.showHardwareCursor);
    if (const Json* v = member(obj, "warnings"); v && v->is_object())
        readBool(*v, "anthropicExtraUsage", s.warnings.anthropicExtraUsage);
    if (const Json* v = member(obj, "notices"); v && v->is_object()) {
        readBool(*v, "cacheMisses", s.notices.cacheMisses);
        readBool(*v, "cacheWarming", s.notices.cacheWarming);
        readBool(*v, "compactionCosts", s.notices.compactionCosts);
        readBool(*v, "reasoningDrops", s.notices.reasoningDrops);
    }
    // A malformed list or compaction object ends the reading of this file: the keys after it
    // keep their values.
    if (!readDefaultTools(obj, s.defaultTools) || !readCompaction(obj, s.compaction))
        return;
    if (const Json* v = member(obj, "defaultThinkingLevel"); v && v->is_string())
        s.defaultThinkingLevel = parseThinkingLevel(v->get_ref<const std::string&>());
    readString(obj, "theme", s.theme);
    readBool(obj, "showImages", s.showImages);
    if (const Json* v = member(obj, "imageWidthCells"))
        if (auto n = readNumber(*v); n && *n != 0)
            s.imageWidthCells = saturate32(*n);
    if (const Json* v = member(obj, "enabledModels")) {
        if (v->is_null())
            s.enabledModels.reset();
        else if (v->is_array())
            s.enabledModels = stringArray(*v);
    }
    if (const Json* v = member(obj, "commandTools"))
        readCommandTools(*v, s.commandTools);
}

std::optional<Json> readSettingsObject(const std::string& path) {
    auto text = readFile(path, kSettingsFileLimit);
    if (!text)
        return std::nullopt;
    Json doc = parseJsonDocument(*text);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    return doc;
}

} // namespace

std::string_view settingsWord(QueueMode v) {
    return kQueueMode.word(v);
}
std::string_view settingsWord(TreeFilterMode v) {
    return kTreeFilterMode.word(v);
}
std::string_view settingsWord(ProjectTrustMode v) {
    return kProjectTrustMode.word(v);
}
std::string_view settingsWord(TuiMode v) {
    return kTuiMode.word(v);
}
std::string_view settingsWord(QuietStartup v) {
    return kQuietStartup.word(v);
}
std::string_view settingsWord(DoubleEscapeAction v) {
    return kDoubleEscapeAction.word(v);
}
std::string_view settingsWord(FullscreenScrollbar v) {
    return kFullscreenScrollbar.word(v);
}
std::string_view settingsWord(FullscreenExitOutput v) {
    return kFullscreenExitOutput.word(v);
}
std::string_view settingsWord(ProviderTransport v) {
    return kProviderTransport.word(v);
}
std::string_view settingsWord(ShareDestination v) {
    return kShareDestination.word(v);
}
std::string_view settingsWord(CacheWarmingMode v) {
    return kCacheWarmingMode.word(v);
}
std::string_view settingsWord(MermaidMode v) {
    return kMermaidMode.word(v);
}

void parseSettingsJson(Settings& settings, std::string_view objectText) {
    Json doc = parseJsonDocument(objectText);
    if (doc.is_discarded() || !doc.is_object())
        return;
    applyObject(settings, doc);
}

bool applySettingsFile(Settings& settings, const std::string& path) {
    auto doc = readSettingsObject(path);
    if (!doc)
        return false;
    applyObject(settings, *doc);
    return true;
}

Result<Settings> loadSettings(Io& io) {
    Settings settings;
    Result<std::string> agentDir = resolveAgentDir(io);
    if (!agentDir)
        return fail(agentDir.error());
    settings.agentDir = std::move(*agentDir);
    applySettingsFile(settings, joinAgentPath(settings.agentDir, "settings.json"));
    settings.models =
        loadModelList(io, settings.agentDir, settings.defaultProvider, settings.defaultModel);
    lookupModelThinkingLevel(settings, settings.agentDir);
    return settings;
}

void lookupModelThinkingLevel(Settings& settings, const std::string& folder) {
    auto doc = readSettingsObject(joinPath(folder, "settings.json"));
    if (!doc)
        return;
    const Json* levels = member(*doc, "modelThinkingLevels");
    if (!levels || !levels->is_object())
        return;
    for (const auto& [key, value] : levels->items()) {
        if (!value.is_string())
            continue;
        auto level = parseThinkingLevel(value.get_ref<const std::string&>());
        if (!level)
            continue;
        size_t slash = key.find('/');
        if (slash == std::string::npos)
            continue;
        std::string_view provider = std::string_view(key).substr(0, slash);
        std::string_view id = std::string_view(key).substr(slash + 1);
        for (auto& model : settings.models)
            if (model.provider == provider && model.id == id)
                model.savedThinkingLevel = level;
    }
}

void applyProjectSettings(Settings& settings, const std::string& cwd) {
    auto user = std::make_shared<Settings>(settings);
    user->models.clear();
    user->userLayer.reset();
    user->overlayLayer.reset();
    std::string folder = projectConfigDir(cwd);
    if (applySettingsFile(settings, joinPath(folder, "settings.json")))
        lookupModelThinkingLevel(settings, folder);
    auto overlay = std::make_shared<Settings>(settings);
    overlay->models.clear();
    overlay->userLayer.reset();
    overlay->overlayLayer.reset();
    settings.userLayer = std::move(user);
    settings.overlayLayer = std::move(overlay);
}

} // namespace vesk
