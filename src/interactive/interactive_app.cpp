/*
 * Builds and tears down the interactive record, keeps its byte buffer of unread terminal input,
 * and adds notes, errors, warnings and diagnostics to the transcript. Outside text goes through
 * sanitizeTerminalText, then addWrappedSafeNote wraps it to the terminal width and colours each
 * line, while addNote stores text exactly as given. The constructor ties slash completion to the
 * loop thread, and the destructor joins every job from jobs(). useSession sends session write
 * failures to the inbox, where the loop picks them up.
 */
#include "interactive/interactive_app.h"

#include <algorithm>
#include <cstring>

#include "agent/agent.h"
#include "base/text.h"
#include "models/model_lookup.h"
#include "render/plain_text.h"
#include "render/styled_text.h"
#include "session/session_store.h"

namespace vesk {

// Clamping n to length makes an oversized drop empty the buffer. memmove is needed because source
// and destination overlap: with length 10, drop(4) slides 6 bytes to the front and leaves length
// 6.
void InputState::drop(size_t n) {
    n = std::min(n, length);
    std::memmove(buffer.data(), buffer.data() + n, length - n);
    length -= n;
}

// Appends all of the bytes or none of them. Comparing against kCapacity - length cannot wrap,
// since length never exceeds kCapacity. With length 16380, a 5-byte append returns false and
// leaves the buffer as it was.
bool InputState::append(std::string_view bytes) {
    if (bytes.size() > kCapacity - length)
        return false;
    std::memcpy(buffer.data() + length, bytes.data(), bytes.size());
    length += bytes.size();
    return true;
}

InteractiveApp::InteractiveApp(Io& io, Console& console, App::Output output, FrameDump* dump)
    : app(io, std::move(output), dump), console(console), keyBindings(buildDefaultKeyBindings()) {
    // The lambda holds `this`, which is one reason copying the record is deleted.
    app.updateSlashCompletions = [this]() {
        app.assertLoopThread();
        updateCompletions(*this);
    };
    app.fullOverlayPainter = this;
}

InteractiveApp::~InteractiveApp() {
    // Shutdown joins these in its order; a thread still running here would outlive the record.
    for (LoopJob* job : jobs())
        (void)job->thread.join();
}

std::vector<LoopJob*> InteractiveApp::jobs() {
    // The four fixed jobs come first, then one per MCP server. The pointers into the map stay
    // valid only while no server is added or removed.
    std::vector<LoopJob*> all = {&run.job, &clipboard, &compaction, &mcpConnects.reload};
    for (auto& [name, job] : mcpConnects.servers)
        all.push_back(&job);
    return all;
}

CompletionContext InteractiveApp::completionContext() {
    return CompletionContext{app.editor, app.overlay, app.overlay.completion, resourceCommands,
                             app.project.cwd};
}

bool isListOverlay(OverlayKind kind) {
    return kind == OverlayKind::Settings || isRowListOverlay(kind);
}

int64_t transcriptPageRows(const RenderCache& render) {
    // With 30 window rows a page is 26 rows. A window of 5 rows or fewer still scrolls 1.
    return std::max<int64_t>(static_cast<int64_t>(render.windowRows) - 4, 1);
}

void updateCompletions(InteractiveApp& ia) {
    CompletionContext context = ia.completionContext();
    updateSlashCompletions(context);
}

// ---- Notes and errors ---------------------------------------------------------------------------

std::string noModelSelectedText(std::string_view agentDir) {
    return "No model selected.\n\n" +
           connectProviderAdvice(agentDir, AdviceReader::Interactive) +
           "\nThen use /model to select a model.";
}

void addNote(InteractiveApp& ia, std::string text) {
    appendTranscriptLine(ia.app.transcript, std::move(text), TranscriptItem{});
}

void addGreyNote(InteractiveApp& ia, std::string_view text) {
    std::string note;
    // Reserves room for the 5-byte opening sequence and the 4-byte reset around the text.
    note.reserve(text.size() + 9);
    note.append("\x1b[90m").append(text).append("\x1b[0m");
    addNote(ia, std::move(note));
}

std::string formatErrorText(std::string_view text) {
    std::string out = "Error: ";
    out.append(text);
    return out;
}

namespace {

// Text made safe for the terminal as one note, wrapped to its width, in a colour.
void addWrappedSafeNote(InteractiveApp& ia, std::string_view safe, std::string_view colour)
    REQUIRES(ia.app.loopThread) {
    const uint64_t columns = ia.app.terminal.width;
    // Lines are wrapped two columns short of the width, to leave room for the space added before
    // and after each line. At 80 columns they wrap at 78, and under 4 columns at 1.
    const uint64_t width = columns < 4 ? 1 : columns - 2;
    std::vector<std::string> lines = wrapTextLines(safe, width, ia.app.terminal.widths);
    std::string note;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            note += '\n';
        // Each line is coloured and reset on its own, so one line's colour does not carry into the
        // next.
        note.append(" ").append(colour).append(lines[i]).append("\x1b[0m ");
    }
    addNote(ia, std::move(note));
}

void addWrappedNote(InteractiveApp& ia, std::string_view safe, ThemeColor colourSlot)
    REQUIRES(ia.app.loopThread) {
    addWrappedSafeNote(ia, safe, ia.app.palette().fg(colourSlot));
}

} // namespace

void showAgentError(InteractiveApp& ia, Error error, std::string_view detail) {
    if (error == Error::NoModelSelected) {
        addNote(ia, noModelSelectedText(ia.agentDir));
        return;
    }
    // The provider's detail is outside text: it reaches the terminal only through the sanitiser.
    std::string_view shown = trimBytes(detail, " \t\r\n");
    // An empty or oversized detail is replaced by the error's name, which keeps an empty or huge
    // provider body out of the transcript.
    if (shown.empty() || shown.size() > 4096)
        shown = errorName(error);
    addWrappedNote(ia, sanitizeTerminalText(formatErrorText(shown)), ThemeColor::Error);
}

void showError(InteractiveApp& ia, std::string_view text) {
    addWrappedNote(ia, sanitizeTerminalText(text), ThemeColor::Error);
}

void showWarning(InteractiveApp& ia, std::string_view text) {
    addWrappedNote(ia, sanitizeTerminalText(text), ThemeColor::Warning);
}

void showDiagnostic(InteractiveApp& ia, std::string_view text) {
    // Outside text: every line goes through the sanitiser, the line breaks stay.
    std::string safe;
    // Splits on '\n' and sanitises each piece, so the sanitiser never sees the line breaks. For
    // "a\nb", end is 1, then 1 again on "b". The last remove_prefix is clamped to the rest's size
    // and empties it.
    for (std::string_view rest = trimBytes(text, " \t\r\n"); !rest.empty();) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        if (!safe.empty())
            safe += '\n';
        safe += sanitizeTerminalText(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    if (!safe.empty())
        addWrappedNote(ia, safe, ThemeColor::Muted);
}

void addWrappedNote(InteractiveApp& ia, std::string_view text, std::string_view colour) {
    addWrappedSafeNote(ia, sanitizeTerminalText(text), colour);
}

void useSession(InteractiveApp& ia, SessionStore* store) {
    ia.session = store;
    if (!store)
        return;
    // The reporter holds a reference to ia, so it must be cleared before the record goes. Failures
    // are posted to the inbox rather than written, and the loop turns them into notes.
    store->setWriteReporter([&ia](std::string_view text) {
        InboxItem failure;
        failure.kind = InboxItem::Kind::WriteFailure;
        failure.text = trimBytes(text, "\r\n");
        ia.inbox.post(std::move(failure));
    });
}

void flashStatus(InteractiveApp& ia, std::string_view text, int64_t forMs) {
    ia.app.status.transientStatus.text = std::string(text);
    // The expiry is stored as an absolute time, which housekeeping compares with now.
    ia.app.status.transientStatus.expiryMs = ia.app.nowMs() + forMs;
}

int64_t pressTimeMs(InteractiveApp& ia) {
    // 0 marks no dispatch in progress, so outside one the press time is simply now.
    return ia.dispatchedAtMs != 0 ? ia.dispatchedAtMs : ia.app.nowMs();
}

} // namespace vesk
