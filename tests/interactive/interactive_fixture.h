// An interactive record for tests: a fake clock, a terminal that was never set up (reads return
// nothing), the bytes written collected in a string, an agent without a model, and the console
// size fixed at 80x24.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent.h"
#include "base/display_width.h"
#include "interactive/interactive_app.h"
#include "interactive/interactive_loop.h"
#include "platform/io.h"
#include "render/styled_text.h"
#include "terminal/console.h"
#include "terminal/console_device.h"

namespace vesk::test {

struct SilentTerminal : ConsoleDevice {
    bool outputIsTerminal() override { return false; }
    bool beginSession(std::string_view, std::string&) override { return false; }
    bool claimRestore() override { return false; }
    void finishRestore() override {}
    bool restoredBySignal() override { return false; }
    bool takeContinued() override { return false; }
    bool takeStopDiscarded() override { return false; }
    void reapplyRawMode() override {}
    bool stopSignalIgnored() override { return !stoppable; }
    bool stopForShell() override {
        ++stops;
        return true;
    }
    bool takeResized() override { return false; }
    std::optional<TerminalSize> size() override { return TerminalSize{80, 24}; }
    bool write(std::string_view) override { return true; }
    InputWait waitForInput(int) override { return InputWait::TimedOut; }
    Result<size_t> read(char*, size_t) override { return size_t{0}; }
    void discardInput() override {}

    bool stoppable = false; // a stop for the shell is possible (else ignored, as by nohup)
    int stops = 0;          // the stops made
};

// A model of the provider "p", whose address no service answers; one that `reasons` does so at
// that level unless a level is saved for it.
inline Model testModel(std::string_view id, std::string_view name,
                       std::optional<ThinkingLevel> reasons = std::nullopt) {
    Model m;
    m.provider = "p";
    m.id = id;
    m.name = name;
    m.baseUrl = "http://127.0.0.1:9";
    m.reasoning = reasons.has_value();
    m.thinkingLevel = reasons.value_or(m.thinkingLevel);
    return m;
}

// The text of a note wrapped to the width (addWrappedNote): its lines joined again, each taken
// out of its colour and its margins; "<wider than the width>" when a line does not fit.
inline std::string unwrappedNote(std::string_view note, uint64_t columns) {
    std::string text;
    for (size_t begin = 0; begin <= note.size();) {
        const size_t end = std::min(note.find('\n', begin), note.size());
        const std::string_view row = note.substr(begin, end - begin);
        std::string line;
        for (size_t i = 0; i < row.size();)
            if (row[i] == '\x1b')
                i += styledEscapeLength(row, i);
            else
                line += row[i++];
        if (measureDisplayWidth(line, {}) > columns || line.size() < 2)
            return "<wider than the width>";
        text += line.substr(1, line.size() - 2);
        begin = end + 1;
    }
    return text;
}

// The test's thread stands in for the loop's while the fixture lives.
struct SCOPED_CAPABILITY InteractiveFixture {
    FakeIo io;
    SilentTerminal terminal;
    Console console{terminal, io};
    std::string written;
    Agent agent{io};
    InteractiveApp ia{io, console, [this](std::string_view bytes) {
                          written.append(bytes);
                      }};
    // The test's thread plays the loop's role at run time too, as the analysis takes it to.
    ThreadRoleScope loopRole{ia.app.loopThread};

    InteractiveFixture() ACQUIRE(ia.app.loopThread) {
        ia.app.consoleSize = [] {
            return std::optional<TerminalSize>(TerminalSize{80, 24});
        };
        ia.app.agent = &agent;
    }
    ~InteractiveFixture() RELEASE() {}

    // The transcript's plain notes, escape sequences included.
    std::vector<std::string> transcript() REQUIRES(ia.app.loopThread) {
        return ia.app.transcript.texts;
    }
    std::string editorText() REQUIRES(ia.app.loopThread) { return editorGetText(ia.app.editor); }
    // Makes the loop's passes until the run in progress has ended, as the loop's thread would.
    void serveRun() REQUIRES(ia.app.loopThread) {
        while (ia.run.active && servePass(ia)) {
        }
    }
};

} // namespace vesk::test
