#include "views/app.h"

namespace vesk {

App::App(Io& io, Output output, FrameDump* dump)
    : io(io), output(std::move(output)),
      render(
          [this](std::string_view bytes) {
              assertLoopThread();
              writeTerminal(*this, bytes);
          },
          [this](char32_t c) {
              assertLoopThread();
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

uint64_t appendTranscriptLine(TranscriptModel& transcript, std::string text, TranscriptItem item) {
    transcript.texts.push_back(std::move(text));
    transcript.items.push_back(std::move(item));
    transcript.stamps.resize(transcript.texts.size());
    transcript.stamps.back() = ++transcript.generation;
    return transcript.texts.size() - 1;
}

void setTranscriptText(TranscriptModel& transcript, uint64_t entry, std::string text) {
    transcript.texts[entry] = std::move(text);
    transcript.stamps.resize(transcript.texts.size());
    transcript.stamps[entry] = ++transcript.generation;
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
