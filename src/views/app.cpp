#include "views/app.h"

namespace vesk {

App::App(Io& io, Output output)
    : io(io), output(std::move(output)), frameWriter(this->output, [this](char32_t c) {
          return static_cast<int>(measureCodepointWidth(c, widths));
      }) {
    consoleSize = [] {
        return terminalSize(1);
    };
}

uint64_t appendTranscriptLine(App& app, std::string text, TranscriptItem item) {
    std::lock_guard lock(app.uiLock);
    app.transcriptTexts.push_back(std::move(text));
    app.transcriptItems.push_back(std::move(item));
    ++app.transcriptGeneration;
    return app.transcriptTexts.size() - 1;
}

} // namespace vesk
