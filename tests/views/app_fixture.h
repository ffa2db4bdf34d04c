// An App for view tests: a fake clock, the terminal output collected in a string, a console
// size the test sets, and a count of the completion updates. The test's thread stands in for the
// loop's while the fixture lives.
#pragma once

#include <optional>
#include <string>

#include "platform/io.h"
#include "views/app.h"

namespace vesk::test {

struct SCOPED_CAPABILITY AppFixture {
    FakeIo io;
    std::string written;
    std::optional<TerminalSize> console = TerminalSize{80, 24};
    int completionUpdates = 0;
    App app{io, [this](std::string_view bytes) {
                written.append(bytes);
            }};
    // The test's thread plays the loop's role at run time too, as the analysis takes it to.
    ThreadRoleScope loopRole{app.loopThread};

    AppFixture() ACQUIRE(app.loopThread) {
        app.consoleSize = [this] {
            return console;
        };
        app.updateSlashCompletions = [this] {
            ++completionUpdates;
        };
    }
    ~AppFixture() RELEASE() {}
};

} // namespace vesk::test
