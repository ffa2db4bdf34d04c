/*
 * Checks the shared output helpers on their own: line splitting, head truncation by line count and
 * by the 51,200-byte cap, byte size formatting, joining notices, the component-wise skipped-folder
 * check and tool error text. truncateHead keeps whole lines from the start and reports the cause
 * along with line and byte totals for both the input and the kept output.
 */
#include "tools/output_limits.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Lines = std::vector<std::string_view>;

// Only "\n" splits. One trailing newline adds no empty line while a second one does, and a "\r"
// stays on its line.
TEST(SplitLines, CutsAtLineFeedsOnly) {
    EXPECT_EQ(splitLines(""), Lines{});
    EXPECT_EQ(splitLines("a"), Lines{"a"});
    EXPECT_EQ(splitLines("a\n"), Lines{"a"});
    EXPECT_EQ(splitLines("\n"), Lines{""});
    EXPECT_EQ(splitLines("a\n\n"), (Lines{"a", ""}));
    EXPECT_EQ(splitLines("a\r\nb"), (Lines{"a\r", "b"}));
}

TEST(TruncateHead, WithinLimitsKeepsTextUnchanged) {
    auto empty = truncateHead("", kNoLineLimit);
    EXPECT_EQ(empty.content, "");
    EXPECT_FALSE(empty.truncated);
    EXPECT_FALSE(empty.truncatedBy);
    EXPECT_EQ(empty.totalLines + empty.totalBytes + empty.outputLines + empty.outputBytes, 0u);

    // Two lines under a limit of 5 come back unchanged, trailing newline included, and outputLines
    // is 2, not 3.
    auto r = truncateHead("x\ny\n", 5);
    EXPECT_EQ(r.content, "x\ny\n");
    EXPECT_EQ(r.outputLines, 2u);
    EXPECT_FALSE(r.truncated);

    // Exactly 51,200 bytes fits within the cap; one byte more truncates, as
    // ByteLimitDropsWholeLines shows.
    std::string exact(51'200, 'a');
    auto e = truncateHead(exact, kNoLineLimit);
    EXPECT_FALSE(e.truncated);
    EXPECT_EQ(e.content.size(), 51'200u);
}

TEST(TruncateHead, LineLimit) {
    // With a limit of 3, the newline after the last kept line is dropped, so "1\n2\n3" is 5 bytes.
    // The totals still count all 4 lines and 8 bytes.
    auto r = truncateHead("1\n2\n3\n4\n", 3);
    EXPECT_EQ(r.content, "1\n2\n3");
    EXPECT_EQ(r.truncatedBy, TruncationCause::Lines);
    EXPECT_EQ(r.totalLines, 4u);
    EXPECT_EQ(r.totalBytes, 8u);
    EXPECT_EQ(r.outputLines, 3u);
    EXPECT_EQ(r.outputBytes, 5u);

    auto zero = truncateHead("a", 0);
    EXPECT_EQ(zero.content, "");
    EXPECT_EQ(zero.outputLines, 0u);
    EXPECT_EQ(zero.truncatedBy, TruncationCause::Lines);
}

TEST(TruncateHead, ByteLimitDropsWholeLines) {
    // A single line longer than the cap is dropped whole rather than cut mid-line, so the output
    // is empty.
    auto over = truncateHead(std::string(51'201, 'a'), kNoLineLimit);
    EXPECT_TRUE(over.truncated);
    EXPECT_EQ(over.content, "");
    EXPECT_EQ(over.outputLines, 0u);
    EXPECT_EQ(over.outputBytes, 0u);
    EXPECT_EQ(over.truncatedBy, TruncationCause::Bytes);

    std::string two = std::string(51'199, 'a') + "\nb";
    auto r = truncateHead(two, kNoLineLimit);
    EXPECT_EQ(r.outputBytes, 51'199u);
    EXPECT_EQ(r.outputLines, 1u);
    EXPECT_EQ(r.truncatedBy, TruncationCause::Bytes);
    EXPECT_EQ(r.totalLines, 2u);
    EXPECT_EQ(r.totalBytes, 51'201u);
}

// Sizes below 1024 print whole bytes. KB and MB use 1024 as the step and one decimal (60,000 /
// 1024 = 58.59, shown as 58.6KB), and MB is the largest unit, so 5 << 30 prints as 5120.0MB.
TEST(FmtByteSize, Units) {
    EXPECT_EQ(fmtByteSize(0), "0B");
    EXPECT_EQ(fmtByteSize(1023), "1023B");
    EXPECT_EQ(fmtByteSize(1024), "1.0KB");
    EXPECT_EQ(fmtByteSize(1536), "1.5KB");
    EXPECT_EQ(fmtByteSize(51'200), "50.0KB");
    EXPECT_EQ(fmtByteSize(60'000), "58.6KB");
    EXPECT_EQ(fmtByteSize(80'000), "78.1KB");
    EXPECT_EQ(fmtByteSize(1'048'575), "1024.0KB");
    EXPECT_EQ(fmtByteSize(1'048'576), "1.0MB");
    EXPECT_EQ(fmtByteSize(5ull << 30), "5120.0MB");
}

TEST(Notices, BlockJoinsNoticesInOnePairOfBrackets) {
    std::string out = "list";
    // The first appendNotice opens "\n\n[" and clears first, and later ones add ". " before their
    // text. The caller closes the bracket only if one was opened.
    bool first = true;
    appendNotice(out, first, "one");
    appendNotice(out, first, fmtLimitReached(fmtByteSize(80'000)));
    if (!first)
        out += "]";
    EXPECT_EQ(out, "list\n\n[one. 78.1KB limit reached]");
    EXPECT_EQ(msgOperationAborted(), "Operation aborted");
}

TEST(IsSkippedDir, WholeComponentsOnly) {
    // Whole components are compared case-sensitively, with "/" or "\\" as the separator. A name
    // that only starts like a skipped one, an empty component and an empty path all give false.
    EXPECT_TRUE(isSkippedDir("src/build/main.c"));
    EXPECT_TRUE(isSkippedDir("pkg\\node_modules\\a.js"));
    EXPECT_TRUE(isSkippedDir("dist"));
    EXPECT_TRUE(isSkippedDir("a/.git"));
    EXPECT_FALSE(isSkippedDir("builder/x.c"));
    EXPECT_FALSE(isSkippedDir("Build/x.c"));
    EXPECT_FALSE(isSkippedDir("a//b"));
    EXPECT_FALSE(isSkippedDir(""));
}

TEST(ToolTexts, ErrorNamesTheError) {
    EXPECT_EQ(fmtToolError(Error::FileNotFound), "error: FileNotFound");
}

} // namespace
} // namespace vesk
