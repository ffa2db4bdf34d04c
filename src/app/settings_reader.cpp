// settings.json reader: applies the members it knows onto the record, so a second file overlays
// the first.
#include "app/settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/paths.h"
#include "base/json/config_file.h"
#include "base/json/json_document.h"
#include "base/json/json_writer.h"
#include "models/model_registry.h"
#include "platform/files.h"
#include "terminal/theme.h"

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

// The same 1 MiB bound limits both the file read and the object parse.
constexpr size_t kSettingsFileLimit = 1024 * 1024;

// A word's position in the table is its enumeration code, so each table must list its words in the
// enumeration's order.
template <typename E, size_t N> struct WordTable {
    std::array<std::string_view, N> words;
    // The modulo keeps an out-of-range code inside the table: a code equal to N yields the first
    // word rather than reading past the end.
    std::string_view word(E v) const { return words[static_cast<size_t>(v) % N]; }
    std::optional<E> parse(std::string_view text) const {
        // The scan is linear and case-sensitive. For example, "user-only" in kTreeFilterMode
        // returns 2, which is UserOnly, while "User-Only" returns nothing.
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
// These words serve settingsWord. Reading goes through readQuietStartup instead, which accepts
// JSON booleans as well.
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
    // Worked cases: 7 gives 7, -5 gives the maximum, 2.9 gives 2, and 1e20 gives the maximum. NaN
    // and non-numbers give nothing.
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
        // 2^64 is the first double that uint64_t cannot hold, so it and everything above it
        // saturate, as negatives do.
        if (d < 0 || d >= 18446744073709551616.0)
            return std::numeric_limits<uint64_t>::max();
        return static_cast<uint64_t>(d);
    }
    return std::nullopt;
}

// Unbounded 32-bit fields keep the low value of a number that does not fit: saturate instead.
uint32_t saturate32(uint64_t v) {
    // For example, 5000000000 becomes 4294967295 instead of its low 32 bits.
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(v);
}

const Json* member(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    // The pointer points into obj and stays valid only while that JSON value lives.
    return it == obj.end() ? nullptr : &*it;
}

// One object of a settings file as it is read: its members, its place in the file for messages
// and the report that names the values of a wrong type, which leave their fields unchanged.
struct SettingsObject {
    // All three members are references or copies taken at construction. A SettingsObject must not
    // outlive the JSON value or the report it was given.
    const Json& obj;
    // The prefix that jsonMemberPath puts before a key in messages. It is empty at the top level,
    // and it is the parent's path for a nested object.
    std::string place;
    const ConfigFileReport& report;

    const Json* find(std::string_view key) const { return member(obj, key); }
    std::string path(std::string_view key) const { return jsonMemberPath(place, key); }
    void wrongType(std::string_view key, std::string_view expected, const Json& found) const {
        report.wrongType(path(key), expected, found);
    }
    // The member when it has the type `is` tests; named in the report when it has another.
    template <typename Test>
    const Json* typed(std::string_view key, Test is, std::string_view expected) const {
        const Json* v = find(key);
        if (!v)
            return nullptr;
        if (!is(*v)) {
            wrongType(key, expected, *v);
            return nullptr;
        }
        return v;
    }
    const Json* number(std::string_view key) const {
        return typed(key, [](const Json& v) { return v.is_number(); }, "a number");
    }
    const Json* string(std::string_view key) const {
        return typed(key, [](const Json& v) { return v.is_string(); }, "a string");
    }
    const Json* object(std::string_view key) const {
        return typed(key, [](const Json& v) { return v.is_object(); }, "an object");
    }
    // A nested object read by the same rules.
    SettingsObject nested(const Json& v, std::string nestedPlace) const {
        // A nested object shares its parent's report, so its problems are listed with the same
        // file.
        return {v, std::move(nestedPlace), report};
    }
};

void readBool(const SettingsObject& o, std::string_view key, bool& field) {
    if (const Json* v = o.typed(key, [](const Json& j) { return j.is_boolean(); }, "true or false"))
        field = v->get<bool>();
}

void readString(const SettingsObject& o, std::string_view key, std::optional<std::string>& field) {
    if (const Json* v = o.string(key))
        field = v->get<std::string>();
}

// A word of the type's table sets its code; any other string leaves the field, and is named.
template <typename E, size_t N>
void readWord(const SettingsObject& o, std::string_view key, const WordTable<E, N>& table,
              E& field) {
    const Json* v = o.string(key);
    if (!v)
        return;
    // An unknown word is named together with the value that stays. For example, tuiMode "tiny" on
    // a field still at Fullscreen reports "using fullscreen".
    const std::string& word = v->get_ref<const std::string&>();
    if (auto code = table.parse(word))
        field = *code;
    else
        o.report.unknownWord(o.path(key), word, table.words,
                             "using " + std::string(table.word(field)));
}

// "all", else one at a time.
void readQueueMode(const SettingsObject& o, std::string_view key, QueueMode& field) {
    const Json* v = o.string(key);
    if (!v)
        return;
    const std::string& word = v->get_ref<const std::string&>();
    // Unlike readWord, an unknown string does not leave the field alone: it sets OneAtATime. For
    // example, "ALL" gives one-at-a-time and is reported.
    field = word == "all" ? QueueMode::All : QueueMode::OneAtATime;
    if (!kQueueMode.parse(word))
        o.report.unknownWord(o.path(key), word, kQueueMode.words, "using one-at-a-time");
}

// The strings of an array; the other elements are skipped, and named.
std::vector<std::string> stringArray(const SettingsObject& o, std::string_view key, const Json& v) {
    std::vector<std::string> out;
    size_t index = 0;
    // The index counts every element, including skipped ones, so each message names the element's
    // real position in the array.
    for (const auto& e : v) {
        if (e.is_string())
            out.push_back(e.get<std::string>());
        else
            o.report.wrongType(jsonElementPath(o.path(key), index), "a string", e);
        ++index;
    }
    return out;
}

// Only non-empty ASCII letters, digits and underscores pass. For example, "run_tests" passes,
// while "run-tests" and "" fail.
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

// One element of commandTools, or none (named in the report) when it cannot be a tool.
std::optional<CommandToolConfig> commandTool(const SettingsObject& o, const Json& e,
                                             const std::string& place) {
    constexpr std::string_view kSkipped = "the tool is skipped";
    if (!e.is_object()) {
        o.report.wrongType(place, "an object", e, kSkipped);
        return std::nullopt;
    }
    SettingsObject entry = o.nested(e, place);
    // "name" is checked before "command", and the first failure returns. A tool missing both keys
    // is therefore reported only for "name".
    for (std::string_view key : {"name", "command"}) {
        const Json* v = entry.find(key);
        if (!v)
            o.report.add(place + ": no \"" + std::string(key) + "\"; " + std::string(kSkipped));
        else if (!v->is_string())
            o.report.wrongType(entry.path(key), "a string", *v, kSkipped);
        if (!v || !v->is_string())
            return std::nullopt;
    }
    CommandToolConfig tool;
    // Both lookups are known to succeed here, because the loop above returned unless both keys are
    // strings.
    tool.name = entry.find("name")->get<std::string>();
    if (!validToolName(tool.name)) {
        o.report.add(entry.path("name") + ": " + quotedForMessage(tool.name) +
                     " is not made only of letters, digits and _; " + std::string(kSkipped));
        return std::nullopt;
    }
    tool.command = entry.find("command")->get<std::string>();
    if (const Json* d = entry.string("description"))
        tool.description = d->get<std::string>();
    // The schema may be any JSON value. It is kept as text, not checked.
    if (const Json* s = entry.find("schema"))
        tool.schema = jsonValueText(*s, kConfigJson);
    return tool;
}

void readCommandTools(const SettingsObject& o, std::vector<CommandToolConfig>& list) {
    const Json* v = o.typed("commandTools", [](const Json& j) { return j.is_array(); },
                            "an array");
    if (!v)
        return;
    size_t index = 0;
    for (const auto& e : *v) {
        auto tool = commandTool(o, e, jsonElementPath(o.path("commandTools"), index++));
        if (!tool)
            continue;
        // A tool whose name is already listed replaces the earlier one in its place, including one
        // read from an earlier file. For example, a project's "lint" replaces the user's "lint" at
        // the same position.
        auto same = std::find_if(list.begin(), list.end(),
                                 [&](const CommandToolConfig& t) { return t.name == tool->name; });
        if (same != list.end())
            *same = std::move(*tool);
        else
            list.push_back(std::move(*tool));
    }
}

// "always" and "hidden" are read; "auto" and any other word leave the field.
void readFullscreenScrollbar(const SettingsObject& o, FullscreenScrollbar& field) {
    constexpr std::string_view kKey = "fullscreenScrollbar";
    if (const Json* v = o.string(kKey)) {
        const auto& w = v->get_ref<const std::string&>();
        // A known word other than these two is accepted silently. An unknown word is reported and
        // leaves the field unchanged.
        if (w == "always")
            field = FullscreenScrollbar::Always;
        else if (w == "hidden")
            field = FullscreenScrollbar::Hidden;
        else if (!kFullscreenScrollbar.parse(w))
            o.report.unknownWord(o.path(kKey), w, kFullscreenScrollbar.words,
                                 "using " + std::string(kFullscreenScrollbar.word(field)));
    }
}

// "auto" (absent) or a line count above 0.
void readWheelScrollLines(const SettingsObject& o, std::optional<uint32_t>& field) {
    constexpr std::string_view kKey = "fullscreenWheelScrollLines";
    const Json* v = o.find(kKey);
    if (!v)
        return;
    // Only the string "auto" resets the field; any other string is a wrong type. Zero and NaN are
    // ignored without a report, 2.7 gives 2, and a negative value saturates to 4294967295.
    if (v->is_string() && v->get_ref<const std::string&>() == "auto")
        field.reset();
    else if (!v->is_number())
        o.wrongType(kKey, "a number or \"auto\"", *v);
    else if (auto n = readNumber(*v); n && *n != 0)
        field = saturate32(*n);
}

// true, false or "header" (any other text is false).
void readQuietStartup(const SettingsObject& o, QuietStartup& field) {
    const Json* v = o.typed(
        "quietStartup", [](const Json& j) { return j.is_boolean() || j.is_string(); },
        "true, false or \"header\"");
    if (!v)
        return;
    if (v->is_boolean()) {
        // JSON true and false map straight onto True and False.
        field = v->get<bool>() ? QuietStartup::True : QuietStartup::False;
        return;
    }
    const std::string& word = v->get_ref<const std::string&>();
    // The string "true" is not accepted as a boolean here. Like any string other than "header", it
    // gives False and is reported.
    field = word == "header" ? QuietStartup::Header : QuietStartup::False;
    if (field != QuietStartup::Header) {
        constexpr std::array<std::string_view, 3> kForms = {"true", "false", "\"header\""};
        o.report.unknownWord(o.path("quietStartup"), word, kForms, "using false");
    }
}

// Any string: a word that is no level leaves no default level.
void readDefaultThinkingLevel(const SettingsObject& o, std::optional<ThinkingLevel>& field) {
    const Json* v = o.string("defaultThinkingLevel");
    if (!v)
        return;
    const std::string& word = v->get_ref<const std::string&>();
    // An unknown word clears any level that an earlier file had set, rather than keeping it.
    field = parseThinkingLevel(word);
    if (!field)
        o.report.unknownWord(o.path("defaultThinkingLevel"), word, kThinkingLevelWords,
                             "no default level");
}

// Any string is kept; a theme that cannot be loaded leaves the initial dark palette.
void readTheme(const SettingsObject& o, std::string_view agentDir,
               std::optional<std::string>& field) {
    readString(o, "theme", field);
    // The theme is checked only when problems are being collected and the value was a string. In
    // that case readString has just set the field, so dereferencing it is sound.
    if (!o.report.active() || !o.find("theme") || !o.find("theme")->is_string())
        return;
    std::optional<std::string_view> themesDir;
    // An empty agent directory is passed on as no themes directory at all.
    if (!agentDir.empty())
        themesDir = agentDir;
    if (auto why = themeLoadProblem(themesDir, *field))
        o.report.add(o.path("theme") + ": " + *why + "; using dark");
}

// The keys read after defaultTools and compaction, which a malformed one of those leaves unread.
constexpr std::array<std::string_view, 6> kKeysReadLast{
    "defaultThinkingLevel", "theme", "showImages", "imageWidthCells", "enabledModels",
    "commandTools"};

// A malformed defaultTools or compaction ends the reading of the file; the report names the keys
// of the file that are therefore not read.
void reportReadingEnds(const SettingsObject& o, std::string_view key, std::string_view expected,
                       const Json& found, bool compactionRead) {
    // For example, defaultTools given as 5 produces "defaultTools: expected an array of strings,
    // found" followed by the type name, then the unread keys present in the file.
    std::string what = o.path(key) + ": expected " + std::string(expected) + ", found " +
                       std::string(jsonTypeName(found));
    std::string unread;
    auto note = [&](std::string_view name) {
        if (!o.find(name))
            return;
        unread.append(unread.empty() ? "" : ", ").append(jsonMemberPath("", name));
    };
    // compactionRead is true when compaction is itself the malformed member. Compaction is then
    // not listed as unread.
    if (!compactionRead)
        note("compaction");
    for (std::string_view name : kKeysReadLast)
        note(name);
    if (!unread.empty())
        what.append("; not read because of it: ").append(unread);
    o.report.add(what);
}

// False when the member is there but not a list.
bool readDefaultTools(const SettingsObject& o, std::optional<std::vector<std::string>>& field) {
    const Json* v = o.find("defaultTools");
    if (!v)
        return true;
    if (!v->is_array()) {
        reportReadingEnds(o, "defaultTools", "an array of strings", *v, false);
        return false;
    }
    std::vector<std::string> tools;
    size_t index = 0;
    for (const auto& e : *v) {
        // Reading stops at the first non-string element. For example, ["read", 3, "bash"] keeps
        // only ["read"].
        if (!e.is_string()) {
            // Keeps the strings before the bad element.
            o.report.wrongType(jsonElementPath(o.path("defaultTools"), index), "a string", e,
                               "the tools after it are not read");
            break;
        }
        tools.push_back(e.get<std::string>());
        ++index;
    }
    // The result replaces the list of any earlier file. An empty array gives an empty list, which
    // differs from the list being absent.
    field = std::move(tools);
    return true;
}

// False when the member is there but not an object.
bool readCompaction(const SettingsObject& o, CompactionSettings& field) {
    const Json* v = o.find("compaction");
    if (!v)
        return true;
    if (!v->is_object()) {
        reportReadingEnds(o, "compaction", "an object", *v, true);
        return false;
    }
    SettingsObject c = o.nested(*v, o.path("compaction"));
    // Token counts saturate at the 32-bit maximum. A negative count therefore becomes 4294967295,
    // and a fraction is cut off.
    if (const Json* n = c.number("reserveTokens"))
        if (auto x = readNumber(*n))
            field.reserveTokens = saturate32(*x);
    if (const Json* n = c.number("keepRecentTokens"))
        if (auto x = readNumber(*n))
            field.keepRecentTokens = saturate32(*x);
    readBool(c, "enabled", field.enabled);
    return true;
}

// modelThinkingLevels is applied by lookupModelThinkingLevel, which reads the file again; its
// values of a wrong type are named here, in the one reading that reports.
void checkModelThinkingLevels(const SettingsObject& o) {
    const Json* v = o.object("modelThinkingLevels");
    if (!v)
        return;
    SettingsObject levels = o.nested(*v, o.path("modelThinkingLevels"));
    for (const auto& [key, value] : v->items()) {
        if (!value.is_string())
            levels.wrongType(key, "a string", value);
        else if (!parseThinkingLevel(value.get_ref<const std::string&>()))
            levels.report.unknownWord(levels.path(key), value.get_ref<const std::string&>(),
                                      kThinkingLevelWords, "the entry is skipped");
    }
}

void applyObject(Settings& s, const SettingsObject& o) {
    // The per-model levels are only checked here, first, so their problems are reported even when
    // reading ends early.
    checkModelThinkingLevels(o);
    readString(o, "defaultProvider", s.defaultProvider);
    readString(o, "defaultModel", s.defaultModel);
    readQueueMode(o, "steeringMode", s.steeringMode);
    readQueueMode(o, "followUpMode", s.followUpMode);
    readFullscreenScrollbar(o, s.fullscreenScrollbar);
    readWheelScrollLines(o, s.fullscreenWheelScrollLines);
    readWord(o, "tuiMode", kTuiMode, s.tuiMode);
    readWord(o, "defaultProjectTrust", kProjectTrustMode, s.defaultProjectTrust);
    readBool(o, "hideThinkingBlock", s.hideThinkingBlock);
    readBool(o, "enableSkillCommands", s.enableSkillCommands);
    if (const Json* v = o.number("editorPaddingX"))
        if (auto n = readNumber(*v))
            s.editorPaddingX = static_cast<uint8_t>(std::min<uint64_t>(*n, 3));
    if (const Json* v = o.number("outputPad"))
        if (auto n = readNumber(*v))
            s.outputPad = *n != 0;
    if (const Json* v = o.number("autocompleteMaxVisible"))
        if (auto n = readNumber(*v))
            s.autocompleteMaxVisible = static_cast<uint8_t>(std::clamp<uint64_t>(*n, 3, 20));
    readBool(o, "clearOnShrink", s.clearOnShrink);
    readBool(o, "showTerminalProgress", s.showTerminalProgress);
    readQuietStartup(o, s.quietStartup);
    readWord(o, "doubleEscapeAction", kDoubleEscapeAction, s.doubleEscapeAction);
    readWord(o, "treeFilterMode", kTreeFilterMode, s.treeFilterMode);
    if (const Json* v = o.number("httpIdleTimeoutMs"))
        if (auto n = readNumber(*v))
            s.httpIdleTimeoutMs = static_cast<uint32_t>(std::min<uint64_t>(*n, 3'600'000));
    readBool(o, "fullscreenCopyOnSelect", s.fullscreenCopyOnSelect);
    readWord(o, "fullscreenExitOutput", kFullscreenExitOutput, s.fullscreenExitOutput);
    readWord(o, "transport", kProviderTransport, s.transport);
    readWord(o, "sessionShareDestination", kShareDestination, s.sessionShareDestination);
    readWord(o, "cacheWarming", kCacheWarmingMode, s.cacheWarming);
    if (const Json* v = o.object("markdown"))
        readWord(o.nested(*v, o.path("markdown")), "mermaid", kMermaidMode, s.markdown.mermaid);
    readBool(o, "collapseChangelog", s.collapseChangelog);
    if (const Json* v = o.object("images")) {
        SettingsObject images = o.nested(*v, o.path("images"));
        readBool(images, "autoResize", s.images.autoResize);
        readBool(images, "blockImages", s.images.blockImages);
    }
    readBool(o, "showHardwareCursor", s.showHardwareCursor);
    if (const Json* v = o.object("warnings"))
        readBool(o.nested(*v, o.path("warnings")), "anthropicExtraUsage",
                 s.warnings.anthropicExtraUsage);
    if (const Json* v = o.object("notices")) {
        SettingsObject notices = o.nested(*v, o.path("notices"));
        readBool(notices, "cacheMisses", s.notices.cacheMisses);
        readBool(notices, "cacheWarming", s.notices.cacheWarming);
        readBool(notices, "compactionCosts", s.notices.compactionCosts);
        readBool(notices, "reasoningDrops", s.notices.reasoningDrops);
    }
    // A malformed list or compaction object ends the reading of this file: the keys after it
    // keep their values.
    if (!readDefaultTools(o, s.defaultTools) || !readCompaction(o, s.compaction))
        return;
    readDefaultThinkingLevel(o, s.defaultThinkingLevel);
    readTheme(o, s.agentDir, s.theme);
    readBool(o, "showImages", s.showImages);
    if (const Json* v = o.number("imageWidthCells"))
        if (auto n = readNumber(*v); n && *n != 0)
            s.imageWidthCells = saturate32(*n);
    if (const Json* v = o.find("enabledModels")) {
        // null makes the list absent again, undoing an earlier file's list.
        if (v->is_null())
            s.enabledModels.reset();
        else if (v->is_array())
            s.enabledModels = stringArray(o, "enabledModels", *v);
        else
            o.wrongType("enabledModels", "an array of strings or null", *v);
    }
    readCommandTools(o, s.commandTools);
}

std::optional<Json> readSettingsObject(const std::string& path,
                                       const ConfigFileReport& report = {}) {
    // Without a report argument, problems in the file go unnamed. lookupModelThinkingLevel relies
    // on this, because the file was already reported once.
    return configObjectOf(readRegularFile(path, kSettingsFileLimit), kSettingsFileLimit, report);
}

} // namespace

// Each enumeration's word is looked up in its table by code.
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
    // Unparsable text, or text that is not an object, leaves the record untouched. Values of the
    // wrong type are dropped without a report, because the report here is default-built.
    if (doc.is_discarded() || !doc.is_object())
        return;
    applyObject(settings, SettingsObject{doc, "", ConfigFileReport()});
}

bool applySettingsFile(Settings& settings, const std::string& path, ConfigProblems* problems) {
    // The report names this path in each problem it adds to `problems`.
    ConfigFileReport report(problems, path);
    auto doc = readSettingsObject(path, report);
    if (!doc)
        return false;
    applyObject(settings, SettingsObject{*doc, "", report});
    return true;
}

Result<Settings> loadSettings(Io& io, ConfigProblems* problems) {
    Settings settings;
    // The agent directory is resolved first, because the settings file's path depends on it.
    Result<std::string> agentDir = resolveAgentDir(io);
    if (!agentDir)
        return fail(agentDir.error());
    settings.agentDir = std::move(*agentDir);
    // Problems with the file do not stop loading; the defaults simply stay.
    applySettingsFile(settings, joinAgentPath(settings.agentDir, "settings.json"), problems);
    // The model list is built after the file, because defaultProvider and defaultModel come from
    // it.
    settings.models = loadModelList(io, settings.agentDir, settings.defaultProvider,
                                    settings.defaultModel, problems);
    // Runs last because it needs the model list and sets each model's level in it.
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
        // The key is split at its first slash. For example, "p/a/b" gives provider "p" and id
        // "a/b". A key without a slash, a non-string value or an unknown level is skipped.
        size_t slash = key.find('/');
        if (slash == std::string::npos)
            continue;
        std::string_view provider = std::string_view(key).substr(0, slash);
        std::string_view id = std::string_view(key).substr(slash + 1);
        // Every model with that provider and id takes the level, not just the first one found.
        for (auto& model : settings.models)
            if (model.provider == provider && model.id == id)
                model.savedThinkingLevel = level;
    }
}

void applyProjectSettings(Settings& settings, const std::string& cwd, ConfigProblems* problems) {
    // The user's values are snapshotted before the overlay. The models are cleared and the layers
    // reset, so a snapshot never holds further snapshots.
    auto user = std::make_shared<Settings>(settings);
    user->models.clear();
    user->userLayer.reset();
    user->overlayLayer.reset();
    std::string folder = projectConfigDir(cwd);
    // The project's thinking levels are read only when its settings file was applied.
    if (applySettingsFile(settings, joinPath(folder, "settings.json"), problems))
        lookupModelThinkingLevel(settings, folder);
    // This snapshot is taken even when no project file applied; it then matches the user layer.
    auto overlay = std::make_shared<Settings>(settings);
    overlay->models.clear();
    overlay->userLayer.reset();
    overlay->overlayLayer.reset();
    // The layers are attached only after both snapshots are taken, so neither snapshot contains
    // them.
    settings.userLayer = std::move(user);
    settings.overlayLayer = std::move(overlay);
}

} // namespace vesk
