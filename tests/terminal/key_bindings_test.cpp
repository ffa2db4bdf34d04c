/*
 * Checks the key-binding layer end to end: parsing a key spec into an event and naming it back,
 * the default table, matching decoded terminal bytes against actions, adding keys to a slot set,
 * JSON overrides, loading the file from a directory, and the warnings produced for bad entries.
 * The helpers spec and keysOf turn parsed keys into their canonical names, so each expectation
 * compares plain strings. Most tests start from buildDefaultKeyBindings and then apply one change.
 * The file tests write keybindings.json into a temporary directory and read it back through
 * loadKeyBindings.
 */
#include "base/json/config_file.h"
#include "terminal/key_bindings.h"
#include "terminal/key_decoder.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// A spec that parses comes back in canonical form, so "shift+ctrl+up" and "ctrl+shift+up" both
// give "ctrl+shift+up"; "none" marks a spec parseKeySpec rejected.
std::string spec(std::string_view text) {
    auto key = parseKeySpec(text);
    return key ? describeKeyEvent(*key) : "none";
}

// Empty slots are skipped, so an action without keys yields an empty list, and the filled slots
// keep their slot order, which the comparisons depend on.
std::vector<std::string> keysOf(const KeyBindings& table, KeyAction action) {
    std::vector<std::string> keys;
    for (const auto& slot : table.slots(action))
        if (slot)
            keys.push_back(describeKeyEvent(*slot));
    return keys;
}

using Keys = std::vector<std::string>;

// Per these cases, modifiers that cannot be told apart for a key are dropped (alt+up gives up,
// shift+c gives c, ctrl+backspace gives backspace). Ctrl or alt on enter turns it into the CR
// form, and modifier names are case sensitive while the letter after ctrl is folded. Unknown
// names, an empty text, a trailing plus, non-ASCII text and over-long names are all rejected.
TEST(KeySpec, ParsesNamesAndModifiers) {
    struct Case {
        std::string text;
        std::string key;
    };
    const Case cases[] = {
        {"ctrl+shift+up", "ctrl+shift+up"},
        {"shift+ctrl+up", "ctrl+shift+up"},
        {"ctrl+up", "ctrl+up"},
        {"alt+up", "up"},
        {"shift+enter", "shift+enter"},
        {"ctrl+enter", "ctrl+CR"},
        {"ctrl+alt+enter", "alt+CR"},
        {"alt+enter", "alt+CR"},
        {"enter", "enter"},
        {"Ctrl+C", "none"},
        {"ctrl+C", "ctrl+c"},
        {"shift+c", "c"},
        {"ctrl+shift+c", "ctrl+shift+c"},
        {"ctrl++", "ctrl++"},
        {"alt+v", "alt+v"},
        {"ctrl+1", "ctrl+1"},
        {"f1", "none"},
        {"insert", "none"},
        {"esc", "none"},
        {"return", "none"},
        {"PageUp", "pageUp"},
        {"pagedown", "pageDown"},
        {"shift+tab", "shift+tab"},
        {"ctrl+home", "ctrl+home"},
        {"shift+home", "home"},
        {"ctrl+end", "ctrl+end"},
        {"ctrl+backspace", "backspace"},
        {"escape", "escape"},
        {"space", "space"},
        {"", "none"},
        {"ctrl+", "none"},
        {"\xc3\xa9", "none"},
        {"averyveryverylongname", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spec(c.text), c.key) << c.text;
}

// The total counts every filled slot of every action, so adding or removing any default key
// changes it. shift+enter sits under both Newline and SearchPrevious, so one key may serve several
// actions, and action names are matched case sensitively.
TEST(KeyBindings, DefaultsHoldThirtyFiveKeysInTableOrder) {
    KeyBindings table = buildDefaultKeyBindings();
    size_t total = 0;
    for (size_t a = 0; a < kKeyActionCount; ++a)
        total += keysOf(table, static_cast<KeyAction>(a)).size();
    EXPECT_EQ(total, 35u);
    EXPECT_EQ(keysOf(table, KeyAction::Newline), (Keys{"shift+enter", "ctrl+j"}));
    EXPECT_EQ(keysOf(table, KeyAction::PromptPrevious), (Keys{"ctrl+shift+up", "ctrl+up"}));
    EXPECT_EQ(keysOf(table, KeyAction::SearchPrevious), (Keys{"shift+enter", "ctrl+shift+g"}));
    EXPECT_EQ(keysOf(table, KeyAction::ModelPrev), (Keys{"ctrl+shift+p"}));
    EXPECT_EQ(keysOf(table, KeyAction::ScrollLineUp), Keys{});
    EXPECT_EQ(keyActionName(KeyAction::ExitEmpty), "exit_empty");
    EXPECT_EQ(keyActionFromName("scroll_half_page_down"), KeyAction::ScrollHalfPageDown);
    EXPECT_EQ(keyActionFromName("Submit"), std::nullopt);
}

TEST(KeyBindings, DecodedTerminalKeysMatchTheirActions) {
    KeyBindings table = buildDefaultKeyBindings();
    // A byte run that decodes to no event counts as no match rather than failing the test.
    auto matches = [&](std::string_view bytes, KeyAction action) {
        auto event = parseKeySequence(bytes);
        return event && matchKeyAction(table, *event, action);
    };
    EXPECT_TRUE(matches("\x03", KeyAction::ClearEditorExit));
    EXPECT_TRUE(matches("\r", KeyAction::Submit));
    EXPECT_TRUE(matches("\x1b[1;6A", KeyAction::PromptPrevious));
    EXPECT_TRUE(matches("\x1bv", KeyAction::PasteClipboard));
    EXPECT_TRUE(matches("\x1b[27;6;112~", KeyAction::ModelPrev));
    EXPECT_FALSE(matches("\x10", KeyAction::ModelPrev)); // ctrl+p without shift
    // An SGR mouse report decodes to a mouse event, which no slot can hold.
    EXPECT_FALSE(matches("\x1b[<0;1;1M", KeyAction::Submit));
    // Mouse, focus and text codes have no key name: a slot can never hold them.
    KeyEvent click = KeyEvent::mouse(KeyCode::MouseClick, 3, 4, 1);
    for (size_t a = 0; a < kKeyActionCount; ++a)
        EXPECT_FALSE(matchKeyAction(table, click, static_cast<KeyAction>(a)));
}

// A repeated key is ignored, and a fourth added key is the last to fit: enter plus a, b and c fill
// all four slots, so d is dropped.
TEST(KeyBindings, AddKeepsOneCopyAndAtMostFourKeys) {
    KeyBindings table;
    addKeyBinding(table, KeyAction::Submit, *parseKeySpec("enter"));
    addKeyBinding(table, KeyAction::Submit, *parseKeySpec("enter"));
    EXPECT_EQ(keysOf(table, KeyAction::Submit), (Keys{"enter"}));
    for (auto name : {"a", "b", "c", "d"})
        addKeyBinding(table, KeyAction::Submit, *parseKeySpec(name));
    EXPECT_EQ(keysOf(table, KeyAction::Submit), (Keys{"enter", "a", "b", "c"}));
}

TEST(KeyBindings, FileOverridesReplaceTheActionsTheyName) {
    struct Case {
        std::string json;
        KeyAction action;
        Keys keys;
    };
    // A key or an array replaces the named action's keys. An empty array, null or a value of
    // another type clears them. When strings were named but none parsed, the defaults stay;
    // non-string entries are skipped, duplicates collapse, only the first four keys count, and a
    // malformed document, a non-object or a trailing NUL byte changes nothing.
    const Case cases[] = {
        {R"({"submit": "ctrl+s"})", KeyAction::Submit, {"ctrl+s"}},
        {R"({"submit": "ctrl+s"})", KeyAction::Newline, {"shift+enter", "ctrl+j"}},
        {R"({"submit": ["enter", "alt+enter"]})", KeyAction::Submit, {"enter", "alt+CR"}},
        {R"({"external_editor": "alt+e"})", KeyAction::ExternalEditor, {"alt+e"}},
        {R"({"search": []})", KeyAction::Search, {}},
        {R"({"newline": "ctrl+j"})", KeyAction::Newline, {"ctrl+j"}},
        {R"({"newline": 5})", KeyAction::Newline, {}},
        {R"({"newline": null})", KeyAction::Newline, {}},
        // Keys named but none of them a key: a typo keeps the defaults.
        {R"({"submit": "hyper+s"})", KeyAction::Submit, {"enter"}},
        {R"({"submit": ["entr", 5]})", KeyAction::Submit, {"enter"}},
        {R"({"submit": ["entr", "ctrl+s"]})", KeyAction::Submit, {"ctrl+s"}},
        {R"({"newline": ["shift+entr"]})", KeyAction::Newline, {"shift+enter", "ctrl+j"}},
        {R"({"scroll_line_up": "ctrl+upp"})", KeyAction::ScrollLineUp, {}},
        {R"({"submit": [5]})", KeyAction::Submit, {}},
        {R"({"submit": ["enter", "enter", "ctrl+s"]})", KeyAction::Submit, {"enter", "ctrl+s"}},
        {R"({"submit": ["a", "b", "c", "d", "e"]})", KeyAction::Submit, {"a", "b", "c", "d"}},
        {R"({"submit": [1, "ctrl+s", {}]})", KeyAction::Submit, {"ctrl+s"}},
        {R"({"Submit": "ctrl+s"})", KeyAction::Submit, {"enter"}},
        {R"(["submit"])", KeyAction::Submit, {"enter"}},
        {R"({"submit": "ctrl+s")", KeyAction::Submit, {"enter"}},
        {R"({"submit": "ctrl+s"})" + std::string(1, '\0'), KeyAction::Submit, {"enter"}},
        {"", KeyAction::Submit, {"enter"}},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh default table, so one case's override cannot leak into the
        // next.
        KeyBindings table = buildDefaultKeyBindings();
        applyKeyBindingOverrides(table, c.json);
        EXPECT_EQ(keysOf(table, c.action), c.keys) << c.json;
    }
}

TEST(KeyBindings, LoadsTheAgentDirectoryFile) {
    test::TempDir dir;
    // With no keybindings.json in the directory, the defaults are returned unchanged.
    EXPECT_EQ(keysOf(loadKeyBindings(dir.path()), KeyAction::Submit), (Keys{"enter"}));

    dir.write("keybindings.json", R"({"submit": "ctrl+s", "copy_message": ["alt+c"]})");
    KeyBindings table = loadKeyBindings(dir.path());
    EXPECT_EQ(keysOf(table, KeyAction::Submit), (Keys{"ctrl+s"}));
    EXPECT_EQ(keysOf(table, KeyAction::CopyMessage), (Keys{"alt+c"}));

    // Read no further than 64 KiB: a valid object padded past the limit is cut and ignored,
    // while one whose first 64 KiB are valid by themselves still counts.
    std::string longFile = R"({"submit": "ctrl+s"})";
    dir.write("keybindings.json", longFile + std::string(70000, ' ') + "}");
    EXPECT_EQ(keysOf(loadKeyBindings(dir.path()), KeyAction::Submit), (Keys{"ctrl+s"}));
    // Here the cut falls inside the padding and drops the closing brace, so the object is
    // incomplete and the defaults stay.
    dir.write("keybindings.json", R"({"submit": "ctrl+s",)" + std::string(70000, ' ') + "}");
    EXPECT_EQ(keysOf(loadKeyBindings(dir.path()), KeyAction::Submit), (Keys{"enter"}));
}

// The warning says what the action is left with when that is not what the file asked for.
TEST(KeyBindings, WarningsSayWhatTheActionKeeps) {
    test::TempDir dir;
    // Each action exercises one warning shape. A lone bad string reports the keys kept, an all-bad
    // array adds the summary only to its last entry's line, a wrong type reports the action
    // cleared, and an action with no default says it stays without a key. model_next still gets
    // ctrl+n, so only its bad entry is reported.
    dir.write("keybindings.json",
              R"({"submit": "entr", "newline": ["shift+entr", "ctrl+jj"], "search": 3,)"
              R"( "scroll_line_up": "upp", "model_next": ["ctrl+n", "ctrl+nn"]})");
    ConfigProblems problems;
    (void)loadKeyBindings(dir.path(), &problems);
    const std::string file = dir.path() + "/keybindings.json: ";
    EXPECT_EQ(problems.lines,
              (std::vector<std::string>{
                  file + "submit: \"entr\" is not a key; submit keeps enter",
                  file + "newline[0]: \"shift+entr\" is not a key",
                  file + "newline[1]: \"ctrl+jj\" is not a key; newline keeps shift+enter and "
                         "ctrl+j",
                  file + "search: expected a key or an array of keys, found a number; search "
                         "has no key now",
                  file + "scroll_line_up: \"upp\" is not a key; scroll_line_up stays without a key",
                  file + "model_next[1]: \"ctrl+nn\" is not a key",
              }));
}

} // namespace
} // namespace vesk
