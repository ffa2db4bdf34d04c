#include "app/prompt_input.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

TEST(PromptInput, ImageKindsByTheirFirstBytes) {
    using namespace std::string_literals;
    EXPECT_EQ(detectImageMimeType("\x89PNG\r\n\x1a\n"s), "image/png");
    // The full eight-byte signature is needed; the seven-byte prefix is treated as text.
    EXPECT_EQ(detectImageMimeType("\x89PNG\r\n\x1a"s), std::nullopt); // 7 bytes: text
    EXPECT_EQ(detectImageMimeType("\xFF\xD8\xFF"s), "image/jpeg");
    EXPECT_EQ(detectImageMimeType("GIF89a"s), "image/gif");
    // The five-byte prefix without its version letter is not matched, while the full six-byte
    // header is.
    EXPECT_EQ(detectImageMimeType("GIF87"s), std::nullopt);
    // Bytes 0 to 3 and 8 to 11 are compared; the four bytes between them may hold anything, zeros
    // here.
    EXPECT_EQ(detectImageMimeType("RIFF\0\0\0\0WEBP"s), "image/webp");
    EXPECT_EQ(detectImageMimeType("RIFF\0\0\0\0WEBX"s), std::nullopt);
    EXPECT_EQ(detectImageMimeType("hello"), std::nullopt);
}

TEST(PromptInput, AttachmentsBecomeFileElementsAndImages) {
    test::TempDir dir;
    dir.write("notes.txt", "a\nb");
    dir.write("bom.txt", "\xEF\xBB\xBFxy");
    dir.write("onlybom.txt", "\xEF\xBB\xBF");
    dir.write("fullwidth.txt", "\xEF\xBC\x81");
    dir.write("empty.txt", "");
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
    dir.write("pic.png", png);
    // Relative names are resolved against dir.path() and the absolute one is used as given. Every
    // element names the resolved full path.
    std::vector<std::string> paths{"notes.txt", dir / "bom.txt", "onlybom.txt",
                                   "empty.txt", "pic.png",       "fullwidth.txt"};
    auto r = loadPromptAttachments(dir.path(), paths);
    ASSERT_TRUE(r);
    std::string d = dir.path();
    // Elements keep the order of the list, and the empty file gives no element at all. The leading
    // three-byte mark is dropped from bom.txt, and a file holding only that mark keeps an empty
    // body between two newlines. The image gives an empty element with no newlines, while
    // fullwidth.txt, which shares only the mark's first byte, is kept whole.
    EXPECT_EQ(r->text, "<file name=\"" + d +
                           "/notes.txt\">\na\nb\n</file>\n"
                           "<file name=\"" +
                           d +
                           "/bom.txt\">\nxy\n</file>\n"
                           "<file name=\"" +
                           d +
                           "/onlybom.txt\">\n\n</file>\n"
                           "<file name=\"" +
                           d +
                           "/pic.png\"></file>\n"
                           "<file name=\"" +
                           d + "/fullwidth.txt\">\n\xEF\xBC\x81\n</file>\n");
    ASSERT_EQ(r->images.size(), 1u);
    EXPECT_EQ(r->images[0].mimeType, "image/png");
    EXPECT_EQ(r->images[0].data, base64Encode(png));
    // The image name is the path as listed, not the resolved path used in the text.
    EXPECT_EQ(r->images[0].name, "pic.png"); // as the interface names it

    auto none = loadPromptAttachments(d, std::vector<std::string>{"empty.txt"});
    ASSERT_TRUE(none);
    // When every attachment is empty the text is absent, not an empty string.
    EXPECT_EQ(none->text, std::nullopt);
}

// A missing file keeps its "file not found" line; a file over the limit and one that cannot be
// read say so, each with the resolved path.
TEST(PromptInput, UnreadableAttachmentNamesItsCause) {
    test::TempDir dir;
    dir.write("plain.txt", "x");
    {
        // Sparse: the size is what counts, nothing is read.
        std::filesystem::resize_file(dir.path() + "/plain.txt", kAttachmentFileLimit);
    }
    struct Case {
        std::string path;
        std::string line;
        Error error;
    };
    const std::string d = dir.path();
    for (const Case& c : {
             // A path below a regular file reports not found, like a missing folder. An empty path
             // resolves to the folder itself with a trailing slash and fails as IsDir.
             Case{"sub/missing", "error: file not found: " + d + "/sub/missing", Error::FileNotFound},
             Case{"plain.txt/below", "error: file not found: " + d + "/plain.txt/below",
                  Error::FileNotFound},
             Case{"plain.txt", "error: file too large: " + d + "/plain.txt (the limit is 64 MiB)",
                  Error::FileTooBig},
             Case{"", "error: cannot read file: " + d + "/ (IsDir)", Error::IsDir},
         }) {
        ::testing::internal::CaptureStderr();
        auto r = loadPromptAttachments(d, std::vector<std::string>{c.path});
        // Each failure writes exactly one line to stderr, ending in a newline.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line + "\n") << c.path;
        EXPECT_EQ(r, fail(c.error)) << c.path;
    }
}

TEST(PromptInput, ComposedInOrderAndExpandedOnlyAtTheStart) {
    PromptTemplateExpander expand =
        [](std::string_view text) -> Result<std::optional<std::string>> {
        if (text.starts_with("/review"))
            return std::optional<std::string>("EXPANDED");
        return std::optional<std::string>{};
    };
    using O = std::optional<std::string>;
    // "piped" gets a newline after it, the attachment text follows as given with its own newline,
    // and the message comes last.
    EXPECT_EQ(composeInitialPrompt(O{"piped"}, O{"<file/>\n"}, O{"ask"}, expand).value(),
              O{"piped\n<file/>\nask"});
    EXPECT_EQ(composeInitialPrompt({}, {}, O{"/review x"}, expand).value(), O{"EXPANDED"});
    // The expander runs only when the message starts the prompt. With attachment text in front,
    // "/review" stays literal.
    EXPECT_EQ(composeInitialPrompt({}, O{"<file/>\n"}, O{"/review"}, expand).value(),
              O{"<file/>\n/review"});
    EXPECT_EQ(composeInitialPrompt({}, {}, O{"/other"}, expand).value(), O{"/other"});
    // An empty message and no other input give no prompt. With no message at all, a null expander
    // is accepted and never called.
    EXPECT_EQ(composeInitialPrompt({}, {}, O{""}, expand).value(), O{});
    EXPECT_EQ(composeInitialPrompt({}, {}, {}, nullptr).value(), O{});
    // Spaces, tabs, CR and LF are trimmed at both ends.
    EXPECT_EQ(trimPromptBlanks("  hello \r\n"), "hello");
    EXPECT_EQ(trimPromptBlanks(" \n\t "), "");
}

} // namespace
} // namespace vesk
