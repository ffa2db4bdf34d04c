// Terminal sessions on a pseudo-terminal of the test's own: raw input begun while the terminal was
// still cooked gives back what had been typed, its Enter keys as carriage returns; the start-up's
// raw input keeps the signal keys and the interface's session takes it over; a session is put
// back once, by its owner's restore or by endTerminalSessionOf for the kind it was begun as.
#include "platform/tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/wait.h"

namespace vesk {
namespace {

struct Pty {
    int master = -1;
    int slave = -1;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Pty() {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
    // Typed at the keyboard; true once the terminal holds at least `unread` bytes for a reader.
    bool type(std::string_view keys, int unread) const {
        if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            return false;
        return test::waitUntil([&] {
            int count = 0;
            return ::ioctl(slave, FIONREAD, &count) == 0 && count >= unread;
        });
    }
    termios modes() const {
        termios t{};
        (void)::tcgetattr(slave, &t);
        return t;
    }
    // What the terminal shows: the bytes written to it, read without waiting.
    std::string shown() const {
        std::string out;
        char chunk[256];
        for (;;) {
            const int flags = ::fcntl(master, F_GETFL);
            ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            ::fcntl(master, F_SETFL, flags);
            if (n <= 0)
                return out;
            out.append(chunk, static_cast<size_t>(n));
        }
    }
};

TEST(TerminalSession, StartUpInputKeepsTheSignalKeysAndTheInterfaceTakesItOver) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const termios cooked = pty.modes();
    ASSERT_TRUE(cooked.c_lflag & ICANON);
    ASSERT_TRUE(cooked.c_iflag & ICRNL);
    // Two lines typed while the terminal was cooked: it made each Enter a line feed.
    ASSERT_TRUE(pty.type("fix it\rnow\r", 11));
    std::string typed;
    ASSERT_TRUE(beginTerminalSession(pty.slave, pty.slave, {}, RawInput::KeepSignalKeys, &typed));
    EXPECT_EQ(typed, "fix it\rnow\r");
    termios modes = pty.modes();
    EXPECT_FALSE(modes.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(modes.c_iflag & ICRNL);
    EXPECT_TRUE(modes.c_lflag & ISIG);

    // Not the kind it was begun as: left alone.
    endTerminalSessionOf(RawInput::Full);
    EXPECT_FALSE(pty.modes().c_lflag & ICANON);

    // The interface takes it over: the signal keys are bytes now, what is typed is read as typed.
    std::string none;
    ASSERT_TRUE(beginTerminalSession(pty.slave, pty.slave, "\x1b[?25h", RawInput::Full, &none));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(pty.modes().c_lflag & ISIG);
    ASSERT_TRUE(pty.type("\r\x03", 2));
    char read[4] = {};
    ASSERT_EQ(::read(pty.slave, read, sizeof read), 2);
    EXPECT_EQ(std::string(read, 2), "\r\x03");

    // The start-up's end does not touch the interface's session; its owner's restore puts the
    // user's modes back, once.
    endTerminalSessionOf(RawInput::KeepSignalKeys);
    EXPECT_FALSE(pty.modes().c_lflag & ICANON);
    (void)pty.shown();
    ASSERT_TRUE(claimTerminalRestore());
    finishTerminalRestore();
    modes = pty.modes();
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_iflag & ICRNL);
    EXPECT_FALSE(claimTerminalRestore());
}

TEST(TerminalSession, AStartUpSessionNobodyTookOverIsPutBack) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    ASSERT_TRUE(beginTerminalSession(pty.slave, pty.slave, "bye", RawInput::KeepSignalKeys));
    (void)pty.shown();
    endTerminalSessionOf(RawInput::KeepSignalKeys);
    EXPECT_TRUE(pty.modes().c_lflag & ICANON);
    EXPECT_EQ(pty.shown(), "bye");
    EXPECT_FALSE(claimTerminalRestore());
}

} // namespace
} // namespace vesk
