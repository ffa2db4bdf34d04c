/*
 * Exercises the platform file layer against real temporary folders: atomic whole-file and
 * piecewise writes, create-only writes, size-bounded reads, folder creation, private temporary
 * files, cleanup guards run at termination, environment lookups and reads through an open folder
 * descriptor. Each test builds its fixtures with TempDir, calls the function under test, then
 * checks content, permission bits and often the folder's entry count, which is how leftover
 * temporary siblings are caught. Part-way write failures are forced with a FileSizeLimit held only
 * inside a scope, so the checks that follow read and list files without it. Environment tests use
 * FakeIo rather than the process environment.
 */
#include "platform/files.h"

#include <csignal>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/file_append.h"
#include "platform/folder_walk.h"
#include "platform/io.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Masking with 07777 keeps only permission, setuid, setgid and sticky bits, so a regular file
// compares as 0644u rather than with its file-type bits included; if stat fails the failure is
// reported with the path and the zeroed struct yields 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// directory_iterator skips "." and "..", so the count is the real entries only; tests compare it
// with the files they expect to show that no temporary file was left.
size_t entriesIn(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

TEST(Files, AtomicWriteKeepsTheModeOrForcesOne) {
    test::TempDir dir;
    std::string file = dir / "f";
    ASSERT_TRUE(writeFileAtomic(file, "one"));
    EXPECT_EQ(modeOf(file), 0644u);
    // Changing the mode before the second write checks that the replacement takes the existing
    // file's mode (0640) instead of the mode a fresh file got.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(writeFileAtomic(file, "two"));
    EXPECT_EQ(modeOf(file), 0640u);
    EXPECT_EQ(dir.read("f"), "two");
    // forceMode wins over the kept mode: the 0640 file comes back as 0600.
    AtomicWriteOptions secret;
    secret.forceMode = 0600;
    ASSERT_TRUE(writeFileAtomic(file, "three", secret));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(entriesIn(dir.path()), 1u); // no temporary file left behind
}

TEST(Files, AtomicWriteReplacesTheFileBehindALink) {
    test::TempDir dir;
    dir.write("real", "old");
    fs::create_symlink("real", dir / "link");
    ASSERT_TRUE(writeFileAtomic(dir / "link", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(dir.read("real"), "new");
}

TEST(Files, FailedAtomicWriteLeavesTheOldFile) {
    test::TempDir dir;
    dir.write("f", "old");
    // A file-size limit makes the write fail part-way, for root too.
    auto written = [&] {
        // The limit lives only inside the lambda, so it is lifted before dir.read and entriesIn
        // run; 1000 bytes against a 16-byte limit cannot be written whole.
        test::FileSizeLimit limit(16);
        EXPECT_TRUE(limit.set());
        return writeFileAtomic(dir / "f", std::string(1000, 'x'));
    }();
    EXPECT_FALSE(written);
    EXPECT_EQ(dir.read("f"), "old");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// A file written in pieces shows at its path only once committed; a writer given up, or whose
// write failed part-way, leaves the old file and no temporary one, and refuses everything after.
TEST(Files, PieceWriterReplacesTheFileOnlyOnCommit) {
    test::TempDir dir;
    dir.write("f", "old");
    {
        auto writer = AtomicFileWriter::create(dir / "f");
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write("new "));
        ASSERT_TRUE(writer->write("text"));
        // Until commit the pieces go elsewhere and the path still shows the old text.
        EXPECT_EQ(dir.read("f"), "old");
        ASSERT_TRUE(writer->commit());
        // A committed writer refuses any further write.
        EXPECT_FALSE(writer->write("late"));
    }
    EXPECT_EQ(dir.read("f"), "new text");
    EXPECT_EQ(entriesIn(dir.path()), 1u);

    {
        auto abandoned = AtomicFileWriter::create(dir / "f");
        ASSERT_TRUE(abandoned);
        ASSERT_TRUE(abandoned->write("never shown"));
    }
    // Destroying the writer without commit leaves the earlier content and removes its temporary
    // file.
    EXPECT_EQ(dir.read("f"), "new text");
    EXPECT_EQ(entriesIn(dir.path()), 1u);

    auto failing = AtomicFileWriter::create(dir / "f");
    ASSERT_TRUE(failing);
    // Declared outside the limit's scope so the results can be checked after the limit is lifted.
    Result<void> first;
    Result<void> second;
    {
        test::FileSizeLimit limit(16);
        EXPECT_TRUE(limit.set());
        // Ten bytes fit under the 16-byte limit; the next 1000 do not, and from then on the writer
        // refuses every write and the commit.
        first = failing->write("ten bytes.");
        second = failing->write(std::string(1000, 'x'));
    }
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(failing->write("y"));
    EXPECT_FALSE(failing->commit());
    EXPECT_EQ(dir.read("f"), "new text");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(Files, NewFileNeverReplacesWhatIsThere) {
    test::TempDir dir;
    const std::string path = dir / "copy.jsonl";
    ASSERT_TRUE(writeNewFile(path, "first"));
    EXPECT_EQ(readFile(path).value_or(""), "first");
    // A file made by writeNewFile is readable by its owner only.
    EXPECT_EQ(modeOf(path), 0600u);
    // A file, a dangling link or a folder in the name's place stays as it was.
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "link").c_str()), 0);
    // The existing file, a link whose target is missing and the folder itself each count as taken.
    for (const std::string& taken : {path, dir / "link", dir.path()}) {
        auto second = writeNewFile(taken, "second");
        ASSERT_FALSE(second) << taken;
        EXPECT_EQ(second.error(), Error::PathAlreadyExists) << taken;
    }
    EXPECT_EQ(readFile(path).value_or(""), "first");
    // The dangling link was not followed: writing through it would have created "nowhere".
    EXPECT_FALSE(pathExists(dir / "nowhere"));
    // No temporary file is left behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++files;
    // Two entries: copy.jsonl and the link.
    EXPECT_EQ(files, 2u);
}

TEST(Files, ReadFileErrors) {
    test::TempDir dir;
    dir.write("f", "12345");
    // The limit is inclusive: a 5-byte file passes with limit 5 and fails with limit 4.
    EXPECT_EQ(readFile(dir / "f", 5), "12345");
    EXPECT_EQ(readFile(dir / "f", 4), fail(Error::FileTooBig));
    EXPECT_EQ(readFile(dir / "missing"), fail(Error::FileNotFound));
    EXPECT_EQ(readFile(dir.path()), fail(Error::IsDir));
}

TEST(Files, MakePathAndPrivateFiles) {
    test::TempDir dir;
    ASSERT_TRUE(makePath(dir / "a/b/c"));
    EXPECT_TRUE(isDirectory(dir / "a/b/c"));
    // Creating a path that already exists succeeds; one that runs through a regular file fails.
    EXPECT_TRUE(makePath(dir / "a/b/c")); // already there
    dir.write("file", "x");
    EXPECT_FALSE(makePath(dir / "file/below"));

    // Two calls with the same prefix and suffix must give distinct names; the caller owns and
    // closes each returned descriptor.
    auto first = createPrivateFile(dir / "private", "tmp-", ".txt");
    auto second = createPrivateFile(dir / "private", "tmp-", ".txt");
    ASSERT_TRUE(first && second);
    ::close(first->fd);
    ::close(second->fd);
    EXPECT_NE(first->path, second->path);
    EXPECT_EQ(modeOf(first->path), 0600u);
    // The missing folder is created by the call, with owner-only access.
    EXPECT_EQ(modeOf(dir / "private"), 0700u);
}

// A signal that ends the program removes the files whose guards live, and only those.
TEST(Files, ASignalThatEndsTheProgramRemovesTheGuardedFiles) {
    test::TempDir dir;
    dir.write("kept", "k");
    dir.write("removed", "r");
    dir.write("also-removed", "a");
    // The block runs in a separate death-test process; "kept"'s guard is destroyed before the
    // signal, so only the two live guards remove their files.
    EXPECT_EXIT(
        {
            { const RemovedAtTermination done(dir / "kept"); }
            const RemovedAtTermination live(dir / "removed");
            const RemovedAtTermination second(dir / "also-removed");
            ::raise(SIGTERM);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(pathExists(dir / "kept"));
    EXPECT_FALSE(pathExists(dir / "removed"));
    EXPECT_FALSE(pathExists(dir / "also-removed"));
}

TEST(Files, EnvironmentValuesOverTheLimitCountAsUnset) {
    FakeIo io;
    io.env["EMPTY"] = "";
    // A value exactly kEnvValueLimit long is returned; one byte more makes getEnvOwned report
    // nothing, while envVarIsSet still sees the name.
    io.env["FITS"] = std::string(kEnvValueLimit, 'x');
    io.env["LONG"] = std::string(kEnvValueLimit + 1, 'x');
    EXPECT_EQ(getEnvOwned(io, "EMPTY"), "");
    EXPECT_TRUE(envVarIsSet(io, "EMPTY"));
    EXPECT_EQ(getEnvOwned(io, "FITS")->size(), kEnvValueLimit);
    EXPECT_FALSE(getEnvOwned(io, "LONG"));
    EXPECT_TRUE(envVarIsSet(io, "LONG")); // a switch is set whatever its value
    EXPECT_FALSE(envVarIsSet(io, "MISSING"));
}

TEST(Files, RetryWaitUnitIsASecondUnlessTheSwitchHoldsAPlainNumber) {
    FakeIo io;
    EXPECT_EQ(retryWaitUnitMs(io), 1000);
    // Plain numbers from 0 to 3600000 are taken as given; 3600001, empty text, a sign, a unit
    // suffix or a number too big for int64 all fall back to 1000.
    const std::pair<const char*, int64_t> cases[] = {
        {"20", 20}, {"0", 0}, {"3600000", 3'600'000}, {"3600001", 1000},
        {"", 1000}, {"-5", 1000}, {"1s", 1000}, {"99999999999999999999999", 1000},
    };
    for (const auto& [text, unit] : cases) {
        io.env["VESK_RETRY_BASE_MS"] = text;
        EXPECT_EQ(retryWaitUnitMs(io), unit) << text;
    }
}

TEST(ReadRegularFile, ReadsFilesAndRefusesEverythingElseAtOnce) {
    test::TempDir dir;
    dir.write("a.txt", "hello\n");
    EXPECT_EQ(readRegularFile(dir / "a.txt").value(), "hello\n");

    // A FIFO with no writer would block a plain open forever.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The FIFO is refused without being opened, so the call returns at once.
    EXPECT_EQ(readRegularFile(dir / "fifo").error(), Error::NotRegularFile);
    // An endless device would exhaust memory.
    EXPECT_EQ(readRegularFile("/dev/zero").error(), Error::NotRegularFile);
    EXPECT_EQ(readRegularFile(dir.path()).error(), Error::IsDir);
    EXPECT_EQ(readRegularFile(dir / "missing").error(), Error::FileNotFound);
    // A 6-byte file against a 3-byte limit.
    EXPECT_EQ(readRegularFile(dir / "a.txt", 3).error(), Error::FileTooBig);
}

// Scans look at files through a folder held open; what they see must be what the full path shows.
TEST(OpenFolder, LooksAndReadsBelowItAsTheFullPathWould) {
    test::TempDir dir;
    dir.write("skills/one/SKILL.md", "one");
    dir.write("skills/top.md", "top");
    ASSERT_EQ(::mkfifo((dir / "skills/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("one/SKILL.md", (dir / "skills/link.md").c_str()), 0);
    ASSERT_EQ(::symlink("one", (dir / "skills/linked-folder").c_str()), 0);

    auto root = OpenFolder::open(dir / "skills");
    ASSERT_TRUE(root);
    FileIdentity identity;
    // The optional identity out-parameter must match what the full-path lookup reports for the
    // same file.
    EXPECT_EQ(readRegularFileIfPresentAt(*root, "one/SKILL.md", SIZE_MAX, &identity).value(),
              "one");
    EXPECT_EQ(identity, fileIdentity(dir / "skills/one/SKILL.md").value());
    EXPECT_EQ(fileIdentityAt(*root, "link.md").value(), identity); // links followed
    EXPECT_EQ(readRegularFileIfPresentAt(*root, "link.md").value(), "one");
    // Nothing there, a FIFO (never opened) and a folder all read as nothing.
    for (const char* none : {"missing.md", "fifo", "one"})
        EXPECT_EQ(readRegularFileIfPresentAt(*root, none).value(), std::nullopt) << none;
    // A missing name is no error, but a folder is one for fileIdentityAt, unlike the reads above,
    // which return nothing for it.
    EXPECT_EQ(fileIdentityAt(*root, "missing.md").value(), std::nullopt);
    EXPECT_EQ(fileIdentityAt(*root, "one").error(), Error::IsDir);
    EXPECT_EQ(readRegularFileIfPresentAt(*root, "top.md", 2).error(), Error::FileTooBig);

    // A child is opened only when it is a folder itself, never through a link.
    auto child = root->openChild("one");
    ASSERT_TRUE(child);
    EXPECT_EQ(readRegularFileIfPresentAt(*child, "SKILL.md").value(), "one");
    // A link to a folder is not opened as a child, and neither is a regular file.
    EXPECT_FALSE(root->openChild("linked-folder"));
    EXPECT_FALSE(root->openChild("top.md"));
    EXPECT_EQ(OpenFolder::open(dir / "skills/top.md").error(), Error::NotDir);

    // Listing twice through the same descriptor lists the whole folder both times.
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass shows that listing starts again from the beginning of the held
        // descriptor instead of finding it exhausted.
        auto listing = listFolderEntries(*root);
        ASSERT_TRUE(listing);
        std::map<std::string, EntryKind> kinds;
        for (const FolderItem& item : listing->entries)
            kinds[item.name] = item.kind;
        // Links are reported as Link whatever they point to, so a link to a folder is not taken as
        // a Folder.
        EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"fifo", EntryKind::Other},
                                                          {"link.md", EntryKind::Link},
                                                          {"linked-folder", EntryKind::Link},
                                                          {"one", EntryKind::Folder},
                                                          {"top.md", EntryKind::File}}))
            << "pass " << pass;
    }
}

TEST(ReadRegularFile, IntoReusesTheBufferAndGrowsIt) {
    test::TempDir dir;
    std::string big(300'000, 'b');
    dir.write("big", big);
    dir.write("small", "tiny");
    std::string buffer;
    // Reserving enough room for the big file lets the pointer check prove the read reused this
    // storage instead of reallocating.
    buffer.reserve(big.size() + 1);
    const char* storage = buffer.data();
    ASSERT_TRUE(readRegularFileInto(dir / "big", buffer));
    EXPECT_EQ(buffer, big);
    EXPECT_EQ(buffer.data(), storage);
    // A smaller file leaves nothing of the bigger one behind.
    ASSERT_TRUE(readRegularFileInto(dir / "small", buffer));
    EXPECT_EQ(buffer, "tiny");
    EXPECT_EQ(buffer.data(), storage);
    // A file that does not fit grows the buffer.
    std::string small;
    ASSERT_TRUE(readRegularFileInto(dir / "big", small));
    EXPECT_EQ(small, big);
    // A limit one byte below the file's size is refused.
    EXPECT_EQ(readRegularFileInto(dir / "big", small, big.size() - 1).error(), Error::FileTooBig);
    // Files whose size says nothing (0 here) are read to their end.
    auto status = readFile("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->starts_with("Name:")) << *status;
    EXPECT_NE(status->find("\nPid:"), std::string::npos);
}

TEST(WriteFileAtomic, KeepsModeFollowsLinksAndRefusesSpecialFiles) {
    test::TempDir dir;
    dir.write("script.sh", "old");
    ASSERT_EQ(::chmod((dir / "script.sh").c_str(), 0750), 0);
    ASSERT_TRUE(writeFileAtomic(dir / "script.sh", "new"));
    EXPECT_EQ(dir.read("script.sh"), "new");
    // The replacement keeps the old file's 0750 mode, execute bits included.
    EXPECT_EQ(modeOf(dir / "script.sh"), 0750u);

    // The link stays a link; the file it names gets the content.
    ASSERT_EQ(::symlink("script.sh", (dir / "link").c_str()), 0);
    ASSERT_TRUE(writeFileAtomic(dir / "link", "through link"));
    struct stat st {};
    // lstat does not follow the link, so it confirms the link itself was not replaced by a regular
    // file.
    ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("script.sh"), "through link");
    EXPECT_EQ(modeOf(dir / "script.sh"), 0750u);

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The FIFO is refused and, as lstat shows next, left in place rather than replaced.
    EXPECT_EQ(writeFileAtomic(dir / "fifo", "x").error(), Error::NotRegularFile);
    ASSERT_EQ(::lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    // A folder at the path is reported as IsDir.
    EXPECT_EQ(writeFileAtomic(dir / "sub", "x").error(), Error::IsDir);
}

} // namespace
} // namespace vesk
