// A small interactive program for the terminal tests: it sets the terminal up through the real
// console code, writes two frames through the frame writer (with the frame dump and the input
// log when their variables name files) and restores the terminal. With --hold it then waits for
// keys until "q", answering the terminal's replies as the interactive loop does and setting the
// terminal up again and redrawing after a stop and continue from outside; signals end it
// through the program's own handlers.
//
//   terminal_probe_tool [--hold] [--regular] [--pid-file PATH]
#include "base/display_width.h"
#include "platform/io.h"
#include "terminal/console.h"
#include "terminal/console_device.h"
#include "terminal/frame_dump.h"
#include "terminal/frame_writer.h"
#include "terminal/input_log.h"
#include "terminal/key_decoder.h"
#include "terminal/terminal_replies.h"
#include "terminal/theme.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vesk {
namespace {

struct Options {
    bool hold = false;
    bool regular = false;
    std::string pidFile;
};

// The title in the first row and the frame's name four rows from the bottom, below the
// transcript area, so the second frame is a plain one-row change.
std::vector<std::string> frameRows(const TerminalSize& size, int frame) {
    std::vector<std::string> rows(size.rows);
    rows[0] = "vesk terminal probe";
    rows[size.rows - 3] = "frame " + std::to_string(frame);
    return rows;
}

class Probe {
public:
    explicit Probe(const Options& options)
        : options_(options), inputLog_(getEnvOwned(systemIo(), "VESK_INPUT_LOG")),
          dump_(getEnvOwned(systemIo(), "VESK_DEBUG_DUMP")),
          console_(device_, systemIo(), &inputLog_),
          writer_([this](std::string_view block) { (void)device_.write(block); },
                  [this](char32_t c) {
                      return static_cast<int>(measureCodepointWidth(c, console_.widths()));
                  },
                  &dump_) {
        console_.chooseLayout(options.regular ? ScreenLayout::Regular : ScreenLayout::Fullscreen);
    }

    int run() {
        console_.setUp();
        draw(1);
        draw(2);
        if (options_.hold)
            waitForQuit();
        console_.restore(&writer_.state());
        return 0;
    }

private:
    void draw(int frame) {
        frame_ = frame;
        TerminalSize size = console_.size();
        FrameFacts facts;
        facts.columns = size.columns;
        facts.rows = size.rows;
        facts.regularLayout = console_.regularLayout();
        facts.transcriptHeight = size.rows - 4u;
        facts.trackColor = palette_.fg(ThemeColor::ScrollbarTrack);
        facts.thumbColor = palette_.fg(ThemeColor::ScrollbarThumb);
        facts.consoleStatus = console_.status();
        facts.widths = console_.widths();
        std::vector<std::string> rows = frameRows(size, frame);
        writer_.renderFrame(facts, rows, 0, 1, true);
    }

    void waitForQuit() {
        std::string pending;
        for (;;) {
            if (console_.resumeAfterStop(&writer_.state()) != Console::Resume::Nothing) {
                writer_.state().forgetForRefresh();
                draw(frame_);
            }
            char chunk[128];
            size_t n = console_.readInput(chunk, sizeof chunk, 1000, 'f');
            if (console_.inputClosed())
                return;
            pending.append(chunk, n);
            while (size_t len = inputSequenceLength(pending)) {
                std::string_view seq(pending.data(), len);
                if (handle(seq))
                    return;
                pending.erase(0, len);
            }
        }
    }

    // True for the quit key.
    bool handle(std::string_view seq) {
        if (parseCursorPositionReport(seq).valid) {
            writer_.state().cursorReport.answered = true;
            writer_.state().cursorReport.pending = false;
            return false;
        }
        if (auto flags = parseKittyFlagsReport(seq)) {
            console_.onKittyFlagsReport(*flags);
            return false;
        }
        if (isDeviceAttributesReply(seq)) {
            console_.onDeviceAttributesReply();
            return false;
        }
        auto key = parseKeySequence(seq, console_.decoderSwitches());
        return key && key->code == KeyCode::Key && key->ch == 'q' && !key->ctrl && !key->alt;
    }

    Options options_;
    TtyConsoleDevice device_;
    InputLog inputLog_;
    FrameDump dump_;
    Console console_;
    ThemePalette palette_;
    FrameWriter writer_;
    int frame_ = 0;
};

} // namespace
} // namespace vesk

int main(int argc, char** argv) {
    vesk::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--hold") {
            options.hold = true;
        } else if (arg == "--regular") {
            options.regular = true;
        } else if (arg == "--pid-file" && i + 1 < argc) {
            options.pidFile = argv[++i];
        } else {
            std::fprintf(stderr, "terminal_probe_tool: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!options.pidFile.empty()) {
        // Written whole under a temporary name, so a reader never sees half a number.
        std::string tmp = options.pidFile + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
            std::fclose(f);
            std::rename(tmp.c_str(), options.pidFile.c_str());
        }
    }
    return vesk::Probe(options).run();
}
