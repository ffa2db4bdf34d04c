// The file cache of the skill and template scans: a file is read again whenever it may have
// changed, and only a settled, unchanged one is answered from the cache.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "resources/prompt_templates.h"
#include "resources/resource_file_cache.h"
#include "resources/skills.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Writes in place: the inode stays, so only the file's times tell the new content apart.
void overwrite(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Past the age after which a file's times prove an unchanged content.
void letSettle() {
    std::this_thread::sleep_for(std::chrono::nanoseconds(kSettledAgeNs) +
                                std::chrono::milliseconds(20));
}

// As if just written, however long the machine takes between two reads: a modification time ahead
// of the clock stays unsettled.
void keepUnsettled(const std::string& path) {
    const auto ahead = std::chrono::system_clock::now() + std::chrono::hours(1);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(ahead.time_since_epoch());
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(ns.count() / 1'000'000'000),
                                static_cast<long>(ns.count() % 1'000'000'000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string textOf(ResourceFileCache& cache, const std::string& path, size_t limit = 1024) {
    auto text = cache.read(path, limit);
    EXPECT_TRUE(text);
    return text && *text ? std::string(**text) : "<none>";
}

TEST(ResourceFileCache, SettledFileIsReadOnceAndEveryRewriteIsSeen) {
    TempDir dir;
    const std::string path = dir / "a.md";
    overwrite(path, "one");
    letSettle();
    ResourceFileCache cache;
    EXPECT_EQ(textOf(cache, path), "one");
    EXPECT_EQ(textOf(cache, path), "one");
    EXPECT_EQ(cache.hits(), 1u);

    // Same size, same inode: the change time tells.
    overwrite(path, "two");
    keepUnsettled(path);
    EXPECT_EQ(textOf(cache, path), "two");
    // Just written: its times could stay the same through another rewrite, so it is read again.
    EXPECT_EQ(textOf(cache, path), "two");
    overwrite(path, "six");
    EXPECT_EQ(textOf(cache, path), "six");
    EXPECT_EQ(cache.hits(), 1u);
    EXPECT_EQ(cache.misses(), 4u);

    // Another limit is another read: a text cut or refused under one limit is not the other's.
    letSettle();
    EXPECT_EQ(textOf(cache, path), "six");
    auto small = cache.read(path, 2);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), Error::FileTooBig);
}

TEST(ResourceFileCache, WhatIsNoRegularFileReadsAsNothing) {
    TempDir dir;
    const std::string path = dir / "a.md";
    overwrite(path, "text");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    fs::create_directories(dir / "folder");
    letSettle();
    ResourceFileCache cache;
    for (const std::string& p : {dir / "missing", dir / "folder", dir / "fifo",
                                 std::string("/dev/null")})
        EXPECT_EQ(textOf(cache, p), "<none>") << p;

    // A file read before, then removed or replaced by a folder.
    EXPECT_EQ(textOf(cache, path), "text");
    fs::remove(path);
    EXPECT_EQ(textOf(cache, path), "<none>");
    overwrite(path, "text");
    EXPECT_EQ(textOf(cache, path), "text");
    fs::remove(path);
    fs::create_directories(path);
    EXPECT_EQ(textOf(cache, path), "<none>");
}

TEST(ResourceFileCache, ScansThroughTheCacheFindWhatAFreshScanFinds) {
    TempDir dir;
    const std::string agent = dir / "agent";
    const std::string cwd = dir / "proj";
    fs::create_directories(agent + "/skills/pdf");
    fs::create_directories(agent + "/prompts");
    fs::create_directories(cwd);
    const std::string skill = agent + "/skills/pdf/SKILL.md";
    overwrite(skill, "---\ndescription: Reads PDF files\n---\n");
    overwrite(agent + "/prompts/review.md", "Review $1\n");
    letSettle();

    ResourceFileCache cache;
    auto describe = [&](ResourceFileCache* files) {
        std::string out;
        auto skills = loadSkills({agent, cwd, std::nullopt, false, files});
        EXPECT_TRUE(skills);
        for (const Skill& s : skills->skills)
            out += s.name + ": " + s.description + "\n";
        for (const PromptTemplate& t : loadPromptTemplates(agent, cwd, false, files))
            out += "/" + t.name + ": " + t.content;
        return out;
    };
    const std::string fresh = describe(nullptr);
    EXPECT_EQ(fresh, "pdf: Reads PDF files\n/review: Review $1\n");
    EXPECT_EQ(describe(&cache), fresh);
    EXPECT_EQ(describe(&cache), fresh);
    EXPECT_EQ(cache.hits(), 2u);

    overwrite(skill, "---\ndescription: Writes PDF files\n---\n");
    EXPECT_EQ(describe(&cache), "pdf: Writes PDF files\n/review: Review $1\n");
    fs::remove(skill);
    EXPECT_EQ(describe(&cache), "/review: Review $1\n");
}

} // namespace
} // namespace vesk
