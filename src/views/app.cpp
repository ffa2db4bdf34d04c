#include "views/app.h"

namespace vesk {

App::App(Io& io, Output output, FrameDump* dump)
    : io(io), output(std::move(output)),
      render([this](std::string_view bytes) REQUIRES(loopThread) { writeTerminal(*this, bytes); },
             [this](char32_t c) REQUIRES(loopThread) {
                 return static_cast<int>(measureCodepointWidth(c, terminal.widths));
             },
             dump) {
    consoleSize = [] {
        return screenSize(1, 0);
    };
    status.spinnerFrames = spinnerFramesFor(io);
}

std::vector<std::string> spinnerFramesFor(const Io& io) {
    if (getEnvOwned(io, "WT_SESSION"))
        return {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
    return {"▏", "▎", "▍", "▌", "▋", "▊", "▉", "█", "▉", "▊", "▋", "▌", "▍", "▎"};
}

uint64_t appendTranscriptLine(App& app, std::string text, TranscriptItem item) {
    app.transcript.texts.push_back(std::move(text));
    app.transcript.items.push_back(std::move(item));
    app.transcript.stamps.resize(app.transcript.texts.size());
    app.transcript.stamps.back() = ++app.transcript.generation;
    return app.transcript.texts.size() - 1;
}

void setTranscriptText(App& app, uint64_t entry, std::string text) {
    app.transcript.texts[entry] = std::move(text);
    app.transcript.stamps.resize(app.transcript.texts.size());
    app.transcript.stamps[entry] = ++app.transcript.generation;
}

void writeTerminal(App& app, std::string_view bytes) {
    app.pendingOutput.append(bytes);
}

void flushTerminal(App& app) {
    if (app.pendingOutput.empty())
        return;
    if (app.output)
        app.output(app.pendingOutput);
    app.pendingOutput.clear();
}

} // namespace vesk
