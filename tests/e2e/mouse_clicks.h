// Mouse clicks sent to a tmux pane as a terminal sends them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/tmux.h"

namespace vesk::test {

// Clicks on a cell (0-based), `count` in a row, as SGR mouse reports (a press and a release
// each) sent by one tmux command: sent one by one on a loaded machine, two clicks came further
// apart than a double click's half second.
inline void click(const TmuxTerminal& terminal, int column, int row, int count = 1) {
    std::string text;
    for (int i = 0; i < count; ++i)
        for (const char end : {'M', 'm'})
            text += "\x1b[<0;" + std::to_string(column + 1) + ";" + std::to_string(row + 1) + end;
    std::vector<std::string> args = {"send-keys", "-H"};
    for (unsigned char c : text) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        args.emplace_back(hex);
    }
    (void)terminal.tmux(args);
}

} // namespace vesk::test
