// A private X server for tests (Xvfb, on a display number it picks itself), so the desktop
// clipboard can be exercised with xclip on a machine without a desktop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/process.h"
#include "support/process_reaper.h"

namespace vesk::test {

class XvfbServer {
public:
    // None when Xvfb could not be started or named no display.
    static std::unique_ptr<XvfbServer> start();
    // ":N".
    const std::string& display() const { return display_; }

private:
    XvfbServer(std::unique_ptr<PipedChild> child, std::string display)
        : reaping_(killGroupCommand(child->pid())), child_(std::move(child)),
          display_(std::move(display)) {}
    EndWithThisProcess reaping_; // before child_: the child is killed, then the command dropped
    std::unique_ptr<PipedChild> child_;
    std::string display_;
};

// The X clipboard's text read with xclip under `display`, polled until it equals `expected` (xclip's
// forked server takes the selection over a moment after the copy returns) or 5 s have passed;
// the last text read.
std::string xClipboardTextOnceItIs(const std::string& display, const std::string& expected);

// Puts `text` on the X clipboard of `display` with xclip; true once the clipboard reads back as
// it.
bool putXClipboardText(const std::string& display, const std::string& text);

} // namespace vesk::test
