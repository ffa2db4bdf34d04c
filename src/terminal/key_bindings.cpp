/*
 * Holds the action table, which gives each action's keybindings.json name and up to two default
 * key specs, and turns key specs into KeyEvents. From these it builds a KeyBindings table of the
 * defaults with the user's file laid over them. parseKeySpec feeds both the defaults and the
 * overrides. Slots fill front to back, so an empty first slot means the action has no key.
 * applyOverrides empties each action the file names, binds what parses and sends what went wrong
 * to a ConfigFileReport.
 */
#include "terminal/key_bindings.h"

#include "base/json/config_file.h"
#include "base/json/json_document.h"
#include "base/text.h"
#include "platform/files.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

struct ActionInfo {
    std::string_view name;
    std::array<std::string_view, 2> defaults;
};

// Indexed by KeyAction, so the order here must match the enum's; an empty default entry means no
// key, and the actions with none start unbound.
constexpr std::array<ActionInfo, kKeyActionCount> kActions{{
    {"newline", {"shift+enter", "ctrl+j"}},
    {"submit", {"enter"}},
    {"clear_editor_exit", {"ctrl+c"}},
    {"external_editor", {"ctrl+g"}},
    {"menu_up", {"up"}},
    {"menu_down", {"down"}},
    {"menu_tab", {"tab"}},
    {"menu_confirm", {"enter"}},
    {"menu_close", {"escape"}},
    {"toggle_tools", {"ctrl+o"}},
    {"toggle_thinking", {"ctrl+t"}},
    {"scroll_page_up", {"pageUp"}},
    {"scroll_page_down", {"pageDown"}},
    {"scroll_half_page_up", {}},
    {"scroll_half_page_down", {}},
    {"scroll_line_up", {}},
    {"scroll_line_down", {}},
    {"scroll_top", {"ctrl+home"}},
    {"scroll_bottom", {"ctrl+end"}},
    {"prompt_previous", {"ctrl+shift+up", "ctrl+up"}},
    {"prompt_next", {"ctrl+shift+down", "ctrl+down"}},
    {"search", {"ctrl+shift+f"}},
    {"search_next", {"enter", "ctrl+g"}},
    {"search_previous", {"shift+enter", "ctrl+shift+g"}},
    {"search_close", {"escape"}},
    {"thinking_cycle", {"shift+tab"}},
    {"thinking_save", {"ctrl+s"}},
    {"model_next", {"ctrl+p"}},
    {"model_prev", {"shift+ctrl+p"}},
    {"model_select", {"ctrl+l"}},
    {"copy_message", {"ctrl+x"}},
    {"paste_clipboard", {"alt+v"}},
    {"suspend_bg", {"ctrl+z"}},
    {"exit_empty", {"ctrl+d"}},
}};

constexpr size_t kKeyBindingsFileLimit = 65536;
constexpr size_t kPathLimit = 512;

// Names match ignoring ASCII case, so "PageUp" and "pageup" both work; only enter, tab, up, down,
// home and end look at modifiers, and the keys in kPlain drop them.
std::optional<KeyEvent> namedKey(std::string_view name, bool ctrl, bool alt, bool shift) {
    auto is = [&](std::string_view n) {
        return equalsIgnoringAsciiCase(name, n);
    };
    // Alt wins over ctrl, and ctrl over shift: "ctrl+shift+enter" gives a ctrl key event for
    // carriage return, not ShiftEnter.
    if (is("enter")) {
        if (alt)
            return KeyEvent::key('\r', false, true);
        if (ctrl)
            return KeyEvent::key('\r', true);
        return KeyEvent::of(shift ? KeyCode::ShiftEnter : KeyCode::Enter);
    }
    if (is("tab"))
        return KeyEvent::of(shift ? KeyCode::ShiftTab : KeyCode::Tab);
    if (is("up") || is("down")) {
        bool up = is("up");
        if (ctrl && shift)
            return KeyEvent::of(up ? KeyCode::CtrlShiftUp : KeyCode::CtrlShiftDown);
        if (ctrl)
            return KeyEvent::of(up ? KeyCode::CtrlUp : KeyCode::CtrlDown);
        return KeyEvent::of(up ? KeyCode::Up : KeyCode::Down);
    }
    if (is("home"))
        return KeyEvent::of(ctrl ? KeyCode::CtrlHome : KeyCode::Home);
    if (is("end"))
        return KeyEvent::of(ctrl ? KeyCode::CtrlEnd : KeyCode::End);
    static constexpr std::pair<std::string_view, KeyCode> kPlain[] = {
        {"escape", KeyCode::Escape}, {"space", KeyCode::Space},
        {"left", KeyCode::Left},     {"right", KeyCode::Right},
        {"pageup", KeyCode::PageUp}, {"pagedown", KeyCode::PageDown},
        {"delete", KeyCode::Delete}, {"backspace", KeyCode::Backspace},
    };
    for (auto [n, code] : kPlain)
        if (is(n))
            return KeyEvent::of(code);
    return std::nullopt;
}

} // namespace

std::string_view keyActionName(KeyAction action) {
    return kActions[static_cast<size_t>(action)].name;
}

std::optional<KeyAction> keyActionFromName(std::string_view name) {
    for (size_t i = 0; i < kActions.size(); ++i)
        if (kActions[i].name == name)
            return static_cast<KeyAction>(i);
    return std::nullopt;
}

std::optional<KeyEvent> parseKeySpec(std::string_view spec) {
    bool ctrl = false, alt = false, shift = false;
    // Repeats until a pass strips nothing, so prefixes may come in any order: "shift+ctrl+p" loses
    // shift+ on the first pass and ctrl+ on the second.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (auto [prefix, flag] :
             {std::pair{"ctrl+", &ctrl}, {"alt+", &alt}, {"shift+", &shift}}) {
            std::string_view p = prefix;
            // A prefix is stripped only when something follows it, so "ctrl+" stays whole and is
            // then refused by namedKey.
            if (spec.size() > p.size() && spec.starts_with(p)) {
                *flag = true;
                spec.remove_prefix(p.size());
                stripped = true;
            }
        }
    }
    // A remainder over 16 bytes cannot be a named key and is refused without scanning the names.
    if (spec.empty() || spec.size() > 16)
        return std::nullopt;
    // A single character keeps shift only together with ctrl: "shift+a" binds the same as "a",
    // while "ctrl+shift+a" keeps it.
    if (spec.size() == 1)
        return KeyEvent::key(foldAscii(spec[0]), ctrl, alt, ctrl && shift);
    return namedKey(spec, ctrl, alt, shift);
}

void addKeyBinding(KeyBindings& table, KeyAction action, const KeyEvent& key) {
    // Slots fill front to back with no gaps, so meeting an empty slot before an equal key proves
    // the key is not yet bound; when all four are taken the key is dropped.
    for (auto& slot : table.slots(action)) {
        if (!slot) {
            slot = key;
            return;
        }
        if (sameKey(*slot, key))
            return;
    }
}

// One key may be bound to several actions (enter both submits and confirms a menu by default), so
// this tests one action at a time and leaves the choice of action to the caller.
bool matchKeyAction(const KeyBindings& table, const KeyEvent& event, KeyAction action) {
    for (const auto& slot : table.slots(action))
        if (slot && sameKey(*slot, event))
            return true;
    return false;
}

KeyBindings buildDefaultKeyBindings() {
    KeyBindings table;
    for (size_t i = 0; i < kActions.size(); ++i)
        for (std::string_view spec : kActions[i].defaults)
            if (!spec.empty())
                if (auto key = parseKeySpec(spec))
                    addKeyBinding(table, static_cast<KeyAction>(i), *key);
    return table;
}

namespace {

// "keeps enter", "keeps shift+enter and ctrl+j", "keeps a, b and c", or "stays without a key".
std::string keptKeysText(const KeyBindings::Slots& slots) {
    std::vector<std::string> names;
    for (const auto& slot : slots)
        if (slot)
            names.push_back(describeKeyEvent(*slot));
    if (names.empty())
        return "stays without a key";
    std::string text = "keeps " + names.front();
    for (size_t i = 1; i < names.size(); ++i)
        text += (i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// Lays the file's object over the table; values that leave an action without the keys the file
// meant for it are named in the report. An action whose keys were all mistyped keeps the keys it
// had: a typo must not leave Enter sending nothing. Only null and [] unbind an action on purpose.
void applyOverrides(KeyBindings& table, const nlohmann::ordered_json& doc,
                    const ConfigFileReport& report) {
    // Both arrays are indexed by action: the first time a name is met its keys are saved and
    // emptied, so later entries for the same action add to the file's keys, and before keeps what
    // the action had ahead of the file.
    std::array<bool, kKeyActionCount> cleared{};
    std::array<KeyBindings::Slots, kKeyActionCount> before{};
    for (const auto& [name, value] : doc.items()) {
        auto action = keyActionFromName(name);
        if (!action)
            continue;
        auto index = static_cast<size_t>(*action);
        if (!cleared[index]) {
            before[index] = std::exchange(table.actions[index], {});
            cleared[index] = true;
        }
        std::vector<std::string> problems;
        // Only strings count here; a non-string element is a problem but not a named key, so an
        // array of numbers leaves the action empty rather than restoring its keys.
        size_t named = 0; // key names given, whether they parse or not
        size_t bound = 0;
        auto add = [&](const nlohmann::ordered_json& spec, const std::string& place) {
            if (!spec.is_string()) {
                problems.push_back(place + ": expected a string, found " +
                                   std::string(jsonTypeName(spec)));
                return;
            }
            ++named;
            const auto& text = spec.get_ref<const std::string&>();
            if (auto key = parseKeySpec(text)) {
                addKeyBinding(table, *action, *key);
                ++bound;
            } else {
                problems.push_back(place + ": " + quotedForMessage(text) + " is not a key");
            }
        };
        // An empty array, like null, records no problem and leaves the action without keys.
        if (value.is_array()) {
            size_t element = 0;
            for (const auto& spec : value)
                add(spec, jsonElementPath(name, element++));
        } else if (value.is_string()) {
            add(value, name);
        } else if (!value.is_null()) {
            problems.push_back(name + ": expected a key or an array of keys, found " +
                               std::string(jsonTypeName(value)));
        }
        // Restores only when every string failed to parse and nothing is bound: {"submit": "f1"}
        // gets enter back, and the report says submit keeps its key. Because named > 0 with bound
        // == 0 means every string failed, problems is never empty here.
        if (named > 0 && bound == 0 && !table.actions[index][0]) {
            table.actions[index] = before[index];
            problems.back() += "; " + name + " " + keptKeysText(before[index]);
        } else if (!problems.empty() && !table.actions[index][0]) {
            // Enter that no longer submits is the problem the user meets, not the entry.
            problems.back() += "; " + name + " has no key now";
        }
        for (const std::string& problem : problems)
            report.add(problem);
    }
}

} // namespace

// Text that does not parse, or is not an object, is ignored whole and the table stays as given.
void applyKeyBindingOverrides(KeyBindings& table, std::string_view json) {
    auto doc = parseJsonDocument(json);
    if (doc.is_discarded() || !doc.is_object())
        return;
    applyOverrides(table, doc, ConfigFileReport());
}

KeyBindings loadKeyBindings(std::string_view agentDir, ConfigProblems* problems) {
    KeyBindings table = buildDefaultKeyBindings();
    std::string path = std::string(agentDir) + "/keybindings.json";
    // An overlong agent directory returns the defaults before any report exists, so nothing is
    // recorded for it.
    if (path.size() >= kPathLimit)
        return table;
    ConfigFileReport report(problems, path);
    // One byte past the limit tells a file that runs over it; only the limit's worth is read.
    std::string text;
    // The prefix read's outcome becomes a Result so that configObjectOf sees either the text or
    // the read error and reports both through the same report.
    Result<std::string> read;
    if (auto done = readRegularFilePrefix(path, text, kKeyBindingsFileLimit + 1); done)
        read = std::move(text);
    else
        read = fail(done.error());
    if (auto doc = configObjectOf(read, kKeyBindingsFileLimit, report, true))
        applyOverrides(table, *doc, report);
    return table;
}

} // namespace vesk
