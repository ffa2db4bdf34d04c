/*
 * Tests the clipboard code in two layers. Pure functions come first: the OSC 52 sequence, which
 * programs each desktop session uses, and reading the session from the environment. Then, against
 * a private Xvfb server shared by the XClipboard suite, real copies and pastes are checked with
 * xclip, including image files and a hung program stopped at its time limit.
 */
#include "terminal/clipboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

#include "platform/io.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/tmux.h"
#include "support/xvfb.h"

namespace vesk {
namespace {

TEST(Clipboard, Osc52SequenceCarriesTheTextInBase64) {
    struct Case {
        std::string_view text;
        std::string_view sequence;
    };
    // Three bytes make four base64 characters, and two make three plus one '=' of padding; empty
    // text leaves an empty payload between the introducer and the terminator.
    const Case cases[] = {
        {"", "\x1b]52;c;\x1b\\"},
        {"abc", "\x1b]52;c;YWJj\x1b\\"},
        {"ab", "\x1b]52;c;YWI=\x1b\\"},
        {"\x1b]0;x\x07\n", "\x1b]52;c;G10wO3gHCg==\x1b\\"}, // escapes cannot leave the payload
    };
    for (const Case& c : cases)
        EXPECT_EQ(osc52Sequence(c.text), c.sequence) << c.text;
}

TEST(Clipboard, ProgramsFollowTheDesktopSession) {
    using Commands = std::vector<ClipboardCommand>;
    ClipboardSetup none;
    EXPECT_EQ(clipboardCopyCommands(none), Commands{});
    EXPECT_EQ(clipboardImagePasteCommands(none), Commands{});
    EXPECT_EQ(clipboardTextPasteCommands(none), Commands{});

    ClipboardSetup both;
    both.wayland = true;
    both.x11 = true;
    // With both sessions, the Wayland program comes first and X11's follow in order; the image
    // list has no xsel entry.
    EXPECT_EQ(clipboardCopyCommands(both), (Commands{{"wl-copy"},
                                                     {"xclip", "-selection", "clipboard"},
                                                     {"xsel", "--clipboard", "--input"}}));
    EXPECT_EQ(clipboardImagePasteCommands(both),
              (Commands{{"wl-paste", "--no-newline", "--type", "image/png"},
                        {"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}}));
    EXPECT_EQ(clipboardTextPasteCommands(both),
              (Commands{{"wl-paste", "--no-newline"},
                        {"xclip", "-selection", "clipboard", "-o"},
                        {"xsel", "--clipboard", "--output"}}));

    ClipboardSetup wayland;
    wayland.wayland = true;
    EXPECT_EQ(clipboardCopyCommands(wayland), Commands{{"wl-copy"}});
}

TEST(Clipboard, SetupReadsTheSessionVariables) {
    FakeIo io;
    EXPECT_FALSE(clipboardSetupFromEnvironment(io).x11);
    io.env["DISPLAY"] = ""; // set but empty names no display
    io.env["WAYLAND_DISPLAY"] = "wayland-0";
    ClipboardSetup setup = clipboardSetupFromEnvironment(io);
    EXPECT_FALSE(setup.x11);
    EXPECT_TRUE(setup.wayland);
    EXPECT_EQ(setup.imageFolder, privateTempFolder());
}

// A private X server for the suite, on a display number it picks itself, with xclip as the
// clipboard's other end.
class XClipboard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server outlives each test: the unique_ptr is released into a static pointer that
        // TearDownTestSuite deletes.
        server_ = test::XvfbServer::start().release();
        ASSERT_NE(server_, nullptr) << "Xvfb could not be started";
        display_ = server_->display();
        // DISPLAY is pointed at the private server for the code under test and for the xclip runs
        // it starts; the earlier value, or its absence, is put back after the suite.
        previousDisplay_ = std::getenv("DISPLAY")
                               ? std::optional<std::string>(std::getenv("DISPLAY"))
                               : std::nullopt;
        ::setenv("DISPLAY", display_.c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        if (previousDisplay_)
            ::setenv("DISPLAY", previousDisplay_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

    void SetUp() override {
        // Checked again for each test, so a test fails here instead of using a null server when
        // the suite's setup failed.
        ASSERT_NE(server_, nullptr);
        setup_.x11 = true;
        setup_.imageFolder = dir_ / "images";
    }

    static ProcessResult xclip(std::vector<std::string> args,
                               std::optional<std::string> input = std::nullopt) {
        ProcessSpec spec;
        spec.argv = {"xclip", "-selection", "clipboard"};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.stdinData = std::move(input);
        // Setting the clipboard forks a server that keeps the output open.
        spec.discardOutput = spec.stdinData.has_value();
        spec.timeoutNs = 20'000'000'000;
        auto r = runProcess(spec);
        EXPECT_TRUE(r);
        // EXPECT_TRUE has already reported a failed run; the empty result lets the caller go on
        // comparing.
        return r ? std::move(*r) : ProcessResult{};
    }
    static std::string clipboardText() { return xclip({"-o"}).out; }
    // xclip's forked server takes the selection over shortly after the copy returns, so the
    // previous owner may still answer the first read.
    static std::string clipboardTextOnceItIs(const std::string& expected) {
        std::string seen;
        // Polls every 20 ms for up to 5 s and returns the last text read, so a mismatch prints
        // what the clipboard held.
        test::waitUntil([&] { return (seen = clipboardText()) == expected; }, 5000, 20);
        return seen;
    }

    static inline test::XvfbServer* server_ = nullptr;
    static inline std::string display_;
    static inline std::optional<std::string> previousDisplay_;
    test::TempDir dir_;
    ClipboardSetup setup_;
};

TEST_F(XClipboard, CopiedTextReadsBackWithXclip) {
    const std::string texts[] = {
        "héllo clipboard\nsecond line\n",
        std::string(300'000, 'z') + "end", // more than a pipe holds: written while xclip reads
    };
    for (const std::string& text : texts) {
        ASSERT_TRUE(copyToSystemClipboard(setup_, text));
        EXPECT_EQ(clipboardTextOnceItIs(text), text);
    }
    // Under Wayland without wl-copy at hand, the turn passes to xclip.
    ClipboardSetup both = setup_;
    both.wayland = true;
    ASSERT_TRUE(copyToSystemClipboard(both, "through the fallback"));
    EXPECT_EQ(clipboardTextOnceItIs("through the fallback"), "through the fallback");
}

TEST_F(XClipboard, PasteTakesTheTextUntouchedAndIgnoresWhiteSpace) {
    xclip({"-i"}, "first line\r\nsecond  \n\n");
    ClipboardPaste paste = readSystemClipboard(setup_);
    EXPECT_EQ(paste.kind, ClipboardPaste::Kind::Text);
    // The text comes back byte for byte, with its carriage return, doubled spaces and trailing
    // blank lines.
    EXPECT_EQ(paste.content, "first line\r\nsecond  \n\n");

    xclip({"-i"}, " \t\r\n ");
    // Text made only of white space counts as no paste at all.
    EXPECT_EQ(readSystemClipboard(setup_).kind, ClipboardPaste::Kind::Nothing);
}

TEST_F(XClipboard, PastedImageGoesToAFreshPrivateFile) {
    // The length is given because the literal holds NUL bytes, which would end it early as a C
    // string; 16 bytes of header come before "pixels".
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels";
    xclip({"-t", "image/png", "-i"}, png);
    ClipboardPaste first = readSystemClipboard(setup_);
    ASSERT_EQ(first.kind, ClipboardPaste::Kind::Image);
    EXPECT_TRUE(first.content.starts_with(setup_.imageFolder + "/vesk-clipboard-"));
    EXPECT_TRUE(first.content.ends_with(".png"));
    EXPECT_EQ(test::TempDir::readOr(first.content), png);
    struct stat st {};
    ASSERT_EQ(::stat(first.content.c_str(), &st), 0);
    // Only the owner may read or write the saved image.
    EXPECT_EQ(st.st_mode & 0777, 0600);

    ClipboardPaste second = readSystemClipboard(setup_);
    ASSERT_EQ(second.kind, ClipboardPaste::Kind::Image);
    // Each paste writes a new file instead of reusing the first one's name.
    EXPECT_NE(second.content, first.content);

    // An image that cannot be kept is reported; the text is not tried in its place.
    dir_.write("not-a-folder", "");
    // A regular file where the folder should be makes the image impossible to write.
    setup_.imageFolder = dir_ / "not-a-folder";
    EXPECT_EQ(readSystemClipboard(setup_).kind, ClipboardPaste::Kind::ImageWriteFailed);
}

TEST_F(XClipboard, HungProgramIsStoppedAtTheTimeLimit) {
    dir_.write("bin/xclip", "#!/bin/sh\nexec sleep 30\n");
    ASSERT_EQ(::chmod((dir_ / "bin/xclip").c_str(), 0755), 0);
    // The fake xclip, a script that sleeps 30 s, goes first in PATH; dir_ / "bin:" + path builds
    // "<dir>/bin:<old PATH>", since / binds tighter than +.
    std::string path = std::getenv("PATH");
    ::setenv("PATH", (dir_ / "bin:" + path).c_str(), 1);
    // A 100 ms limit stops both the copy and the paste long before the script's sleep ends.
    setup_.timeoutMs = 100;
    bool copied = copyToSystemClipboard(setup_, "text");
    ClipboardPaste paste = readSystemClipboard(setup_);
    ::setenv("PATH", path.c_str(), 1);
    // PATH has already been restored, so later tests reach the real xclip.
    EXPECT_FALSE(copied);
    EXPECT_EQ(paste.kind, ClipboardPaste::Kind::Nothing);
}

} // namespace
} // namespace vesk
