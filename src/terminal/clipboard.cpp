/*
 * Finds which desktop clipboards the environment offers, builds an ordered list of helper programs
 * for each job, and runs the helpers one after another until one of them succeeds. A copy feeds
 * the text on standard input and stops at the first helper that exits with status 0. A paste first
 * tries the image helpers, keeping only output that starts as a PNG and fits kClipboardImageLimit,
 * and writes that output to a private file. Without an image it tries the text helpers and takes
 * output that holds more than white space. A missing or failing helper passes the turn to the next
 * one, while a helper that is stopped ends the whole attempt.
 */
#include "terminal/clipboard.h"

#include "base/base64.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/process.h"
#include "platform/stdio.h"

#include <optional>

namespace vesk {

ClipboardSetup clipboardSetupFromEnvironment(const Io& io) {
    ClipboardSetup setup;
    // An empty value counts as unset, so DISPLAY set to "" leaves x11 false.
    auto present = [&](std::string_view name) {
        auto value = io.getEnv(name);
        return value && !value->empty();
    };
    setup.wayland = present("WAYLAND_DISPLAY");
    setup.x11 = present("DISPLAY");
    // Set once here, so every paste of this setup writes into the same folder.
    setup.imageFolder = privateTempFolder();
    return setup;
}

std::string osc52Sequence(std::string_view text) {
    return "\x1b]52;c;" + base64Encode(text) + "\x1b\\";
}

std::vector<ClipboardCommand> clipboardCopyCommands(const ClipboardSetup& setup) {
    std::vector<ClipboardCommand> commands;
    // Wayland comes first: with both variables set the list is wl-copy, xclip, xsel.
    if (setup.wayland)
        commands.push_back({"wl-copy"});
    if (setup.x11) {
        commands.push_back({"xclip", "-selection", "clipboard"});
        commands.push_back({"xsel", "--clipboard", "--input"});
    }
    return commands;
}

std::vector<ClipboardCommand> clipboardImagePasteCommands(const ClipboardSetup& setup) {
    std::vector<ClipboardCommand> commands;
    if (setup.wayland)
        commands.push_back({"wl-paste", "--no-newline", "--type", "image/png"});
    if (setup.x11)
        commands.push_back({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
    return commands;
}

std::vector<ClipboardCommand> clipboardTextPasteCommands(const ClipboardSetup& setup) {
    std::vector<ClipboardCommand> commands;
    // wl-paste adds a line feed of its own to text unless told not to; xclip and xsel give the
    // clipboard's bytes as they are.
    if (setup.wayland)
        commands.push_back({"wl-paste", "--no-newline"});
    if (setup.x11) {
        commands.push_back({"xclip", "-selection", "clipboard", "-o"});
        commands.push_back({"xsel", "--clipboard", "--output"});
    }
    return commands;
}

namespace {

int64_t timeoutNs(const ClipboardSetup& setup) {
    // With the default 5000 ms this gives 5'000'000'000 ns, which is why the result is 64-bit.
    return setup.timeoutMs * 1'000'000;
}

enum class Attempt { Taken, TryNext, GiveUp };

Attempt copyWith(const ClipboardCommand& command, const ClipboardSetup& setup,
                 std::string_view text) {
    ProcessSpec spec;
    spec.argv = command;
    spec.stdinData = std::string(text);
    spec.discardOutput = true;
    spec.timeoutNs = timeoutNs(setup);
    // Each helper run shares the setup's stopped callback; an empty one never stops a run.
    spec.isAborted = setup.stopped;
    Result<ProcessResult> run = runProcess(spec);
    if (!run)
        return Attempt::TryNext; // not installed
    if (run->stopped)
        return Attempt::GiveUp; // a hung clipboard would hang the next program too
    return run->succeeded() ? Attempt::Taken : Attempt::TryNext;
}

// The standard output of the first command that succeeds with output `accept` takes.
template <typename Accept>
std::optional<std::string> firstOutput(const std::vector<ClipboardCommand>& commands,
                                       const ClipboardSetup& setup, size_t limit, Accept accept) {
    for (const ClipboardCommand& command : commands) {
        ProcessSpec spec;
        spec.argv = command;
        spec.timeoutNs = timeoutNs(setup);
        // One byte over the limit tells an output at the limit from a longer one.
        spec.stdoutLimit = limit == SIZE_MAX ? limit : limit + 1;
        spec.stderrLimit = 4096;
        spec.isAborted = setup.stopped;
        Result<ProcessResult> run = runProcess(spec);
        if (!run)
            continue;
        // Unlike a failure, a stop does not try the remaining commands.
        if (run->stopped)
            return std::nullopt;
        // Output that is too long or that `accept` rejects passes the turn on, such as text from
        // xclip asked for image/png.
        if (run->succeeded() && run->out.size() <= limit && accept(run->out))
            return std::move(run->out);
    }
    return std::nullopt;
}

// xclip, owning the clipboard, answers a request for any type with its text: only bytes that
// begin as a PNG file are an image.
bool isPng(std::string_view bytes) {
    return bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8));
}

bool holdsMoreThanWhiteSpace(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

std::optional<std::string> writeImageFile(const std::string& folder, std::string_view png) {
    Result<TempFile> file = createPrivateFile(folder, "vesk-clipboard-", ".png");
    if (!file)
        return std::nullopt;
    // The result is kept so that the descriptor is closed whether or not the write worked.
    const bool written = static_cast<bool>(writeAllFd(file->fd, png));
    if (!closeFile(file->fd) || !written) {
        (void)removeFile(file->path);
        return std::nullopt;
    }
    return std::move(file->path);
}

} // namespace

bool copyToSystemClipboard(const ClipboardSetup& setup, std::string_view text) {
    for (const ClipboardCommand& command : clipboardCopyCommands(setup)) {
        switch (copyWith(command, setup, text)) {
        case Attempt::Taken:
            return true;
        case Attempt::GiveUp:
            return false;
        case Attempt::TryNext:
            break;
        }
    }
    return false;
}

ClipboardPaste readSystemClipboard(const ClipboardSetup& setup) {
    ClipboardPaste paste;
    std::optional<std::string> image =
        firstOutput(clipboardImagePasteCommands(setup), setup, kClipboardImageLimit, isPng);
    // firstOutput returns nothing both for a stop and for no image, so this check keeps a stopped
    // paste from going on to the text helpers.
    if (setup.stopped && setup.stopped())
        return paste;
    if (image) {
        std::optional<std::string> path = writeImageFile(setup.imageFolder, *image);
        if (!path) {
            paste.kind = ClipboardPaste::Kind::ImageWriteFailed;
            return paste;
        }
        paste.kind = ClipboardPaste::Kind::Image;
        paste.content = std::move(*path);
        return paste;
    }
    std::optional<std::string> text =
        firstOutput(clipboardTextPasteCommands(setup), setup, SIZE_MAX, holdsMoreThanWhiteSpace);
    if (text) {
        paste.kind = ClipboardPaste::Kind::Text;
        paste.content = std::move(*text);
    }
    // Kind stays Nothing when no helper gave text.
    return paste;
}

} // namespace vesk
