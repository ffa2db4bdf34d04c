/*
 * Checks the text the hotkeys command prints. hotkeysText lists each action of a KeyBindings set
 * with its keys, first for the defaults, then after applyKeyBindingOverrides has merged a JSON
 * text. keyName gives the spelling each key event has in keybindings.json. Each listed line is two
 * spaces, the action name filled to 18 characters, one space, then the keys joined by commas.
 */
#include "interactive/commands/hotkeys.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Hotkeys, DefaultListing) {
    // The full default listing, order and spelling included. For example, newline has 7
    // characters, so it gets 11 spaces of fill plus the separating space.
    EXPECT_EQ(hotkeysText(buildDefaultKeyBindings()),
              "Keybindings (keybindings.json):\n"
              "  newline            shift+enter, ctrl+j\n"
              "  submit             enter\n"
              "  clear_editor_exit  ctrl+c\n"
              "  external_editor    ctrl+g\n"
              "  menu_up            up\n"
              "  menu_down          down\n"
              "  menu_tab           tab\n"
              "  menu_confirm       enter\n"
              "  menu_close         escape\n"
              "  toggle_tools       ctrl+o\n"
              "  toggle_thinking    ctrl+t\n"
              "  scroll_page_up     pageUp\n"
              "  scroll_page_down   pageDown\n"
              "  scroll_top         ctrl+home\n"
              "  scroll_bottom      ctrl+end\n"
              "  prompt_previous    ctrl+shift+up, ctrl+up\n"
              "  prompt_next        ctrl+shift+down, ctrl+down\n"
              "  search             ctrl+shift+f\n"
              "  search_next        enter, ctrl+g\n"
              "  search_previous    shift+enter, ctrl+shift+g\n"
              "  search_close       escape\n"
              "  thinking_cycle     shift+tab\n"
              "  thinking_save      ctrl+s\n"
              "  model_next         ctrl+p\n"
              "  model_prev         ctrl+shift+p\n"
              "  model_select       ctrl+l\n"
              "  copy_message       ctrl+x\n"
              "  paste_clipboard    alt+v\n"
              "  suspend_bg         ctrl+z\n"
              "  exit_empty         ctrl+d\n");
}

TEST(Hotkeys, OverridesShowAsTheFileSpellsThem) {
    KeyBindings bindings = buildDefaultKeyBindings();
    // An empty list removes an action, a string binds one key, and a list binds several, shown in
    // the order written.
    applyKeyBindingOverrides(bindings, R"({
        "submit": [],
        "scroll_half_page_down": "ctrl+shift+alt+d",
        "scroll_line_up": ["end", "home", "ctrl+up", "pageDown"],
        "search": ["ctrl+shift+up", "tab", "shift+tab", "alt+x"]
    })");
    std::string text = hotkeysText(bindings);
    // The emptied submit action leaves no line at all.
    EXPECT_EQ(text.find("  submit"), std::string::npos);
    // A name of 18 characters or more gets no fill.
    EXPECT_NE(text.find("\n  scroll_half_page_down ctrl+shift+alt+d\n"), std::string::npos);
    // scroll_line_up has 14 characters, so 4 fill spaces plus the separator give 5.
    EXPECT_NE(text.find("\n  scroll_line_up     end, home, ctrl+up, pageDown\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n  search             ctrl+shift+up, tab, shift+tab, alt+x\n"),
              std::string::npos);
    // With its list emptied, Submit has no keys at all.
    EXPECT_FALSE(keysForAction(bindings, KeyAction::Submit));
}

TEST(Hotkeys, EveryCodeHasItsFileName) {
    struct Case {
        KeyEvent key;
        std::string_view name;
    };
    // Named codes use their file names. For a character, the flags after it turn on ctrl, then
    // alt, then shift, as the p and q cases show, and the name lists them as ctrl, shift, alt.
    const Case cases[] = {
        {KeyEvent::of(KeyCode::Escape), "escape"},
        {KeyEvent::of(KeyCode::PageUp), "pageUp"},
        {KeyEvent::of(KeyCode::F12), "f12"},
        {KeyEvent::of(KeyCode::MouseRelease), "mouse_release"},
        {KeyEvent::of(KeyCode::CtrlShiftDown), "ctrl+shift+down"},
        {KeyEvent::of(KeyCode::AltUp), "alt_up"},
        {KeyEvent::of(KeyCode::Text), "text"},
        {KeyEvent::of(KeyCode::Unknown), "unknown"},
        {KeyEvent::key('c', true), "ctrl+c"},
        {KeyEvent::key('p', true, false, true), "ctrl+shift+p"},
        {KeyEvent::key('q', true, true, true), "ctrl+shift+alt+q"},
        {KeyEvent::key('/'), "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyName(c.key), c.name);
}

} // namespace
} // namespace vesk
