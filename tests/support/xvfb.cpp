/*
 * Starts Xvfb and learns its display from the number it writes to standard output, and moves the X
 * clipboard through xclip, polling until a copy reads back.
 */
#include "support/xvfb.h"

#include "support/tmux.h"

namespace vesk::test {

std::unique_ptr<XvfbServer> XvfbServer::start() {
    PipedChildSpec spec;
    spec.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"};
    auto child = PipedChild::start(spec);
    if (!child)
        return nullptr;
    std::string number;
    // With -displayfd 1, Xvfb prints the number and a newline here; up to 200 reads of 100 ms
    // each, about 20 s, wait for that newline, and an end of output stops early.
    for (int i = 0; i < 200 && number.find('\n') == std::string::npos; ++i)
        if ((*child)->readSome(number, 100) == PipedChild::ReadStatus::End)
            break;
    if (number.find('\n') == std::string::npos)
        return nullptr;
    return std::unique_ptr<XvfbServer>(
        new XvfbServer(std::move(*child), ":" + number.substr(0, number.find('\n'))));
}

std::string xClipboardTextOnceItIs(const std::string& display, const std::string& expected) {
    std::string seen;
    waitUntil(
        [&] {
            ProcessSpec spec;
            spec.argv = {"xclip", "-display", display, "-selection", "clipboard", "-o"};
            spec.timeoutNs = 5'000'000'000;
            auto r = runProcess(spec);
            seen = r ? r->out : std::string();
            return seen == expected;
        },
        5000, 20);
    return seen;
}

bool putXClipboardText(const std::string& display, const std::string& text) {
    ProcessSpec copy;
    copy.argv = {"xclip", "-selection", "clipboard"};
    // The display is given to the copy through DISPLAY, while the read-back names it with
    // -display.
    copy.env = std::vector<std::string>{"DISPLAY=" + display};
    copy.stdinData = text;
    copy.discardOutput = true; // xclip's forked server keeps the output open
    copy.timeoutNs = 20'000'000'000;
    return runProcess(copy) && xClipboardTextOnceItIs(display, text) == text;
}

} // namespace vesk::test
