// An App for view tests: a fake clock, the terminal output collected in a string, a console
// size the test sets, and a count of the completion updates.
#pragma once

#include <optional>
#include <string>

#include "platform/io.h"
#include "views/app.h"

namespace vesk::test {

struct AppFixture {
    FakeIo io;
    std::string written;
    std::optional<TerminalSize> console = TerminalSize{80, 24};
    int completionUpdates = 0;
    App app{io, [this](std::string_view bytes) {
                written.append(bytes);
            }};

    AppFixture() {
        app.consoleSize = [this] {
            return console;
        };
        app.updateSlashCompletions = [this] {
            ++completionUpdates;
        };
    }
};

} // namespace vesk::test
