#include "app/prompt_input.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

TEST(PromptInput, ImageKindsByTheirFirstBytes) {
    using namespace std::string_literals;
    EXPECT_EQ(detectImageMimeType("\x89PNG\r\n\x1a\n"s), "image/png");
    EXPECT_EQ(detectImageMimeType("\x89PNG\r\n\x1a"s), std::nullopt); // 7 bytes: text
    EXPECT_EQ(detectImageMimeType("\xFF\xD8\xFF"s), "image/jpeg");
    EXPECT_EQ(detectImageMimeType("GIF89a"s), "image/gif");
    EXPECT_EQ(detectImageMimeType("GIF87"s), std::nullopt);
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
    std::vector<std::string> paths{"notes.txt", dir / "bom.txt", "onlybom.txt",
                                   "empty.txt", "pic.png",       "fullwidth.txt"};
    auto r = loadPromptAttachments(dir.path(), paths);
    ASSERT_TRUE(r);
    std::string d = dir.path();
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

    auto none = loadPromptAttachments(d, std::vector<std::string>{"empty.txt"});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text, std::nullopt);
}

TEST(PromptInput, UnreadableAttachmentNamesTheResolvedPath) {
    test::TempDir dir;
    ::testing::internal::CaptureStderr();
    auto r = loadPromptAttachments(dir.path(), std::vector<std::string>{"sub/missing"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error: file not found: " + dir.path() + "/sub/missing\n");
    EXPECT_EQ(r, fail(Error::FileNotFound));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadPromptAttachments(dir.path(), std::vector<std::string>{""}),
              fail(Error::FileNotFound)); // the folder itself
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "error: file not found: " + dir.path() + "/\n");
}

TEST(PromptInput, ComposedInOrderAndExpandedOnlyAtTheStart) {
    PromptTemplateExpander expand =
        [](std::string_view text) -> Result<std::optional<std::string>> {
        if (text.starts_with("/review"))
            return std::optional<std::string>("EXPANDED");
        return std::optional<std::string>{};
    };
    using O = std::optional<std::string>;
    EXPECT_EQ(composeInitialPrompt(O{"piped"}, O{"<file/>\n"}, O{"ask"}, expand).value(),
              O{"piped\n<file/>\nask"});
    EXPECT_EQ(composeInitialPrompt({}, {}, O{"/review x"}, expand).value(), O{"EXPANDED"});
    EXPECT_EQ(composeInitialPrompt({}, O{"<file/>\n"}, O{"/review"}, expand).value(),
              O{"<file/>\n/review"});
    EXPECT_EQ(composeInitialPrompt({}, {}, O{"/other"}, expand).value(), O{"/other"});
    EXPECT_EQ(composeInitialPrompt({}, {}, O{""}, expand).value(), O{});
    EXPECT_EQ(composeInitialPrompt({}, {}, {}, nullptr).value(), O{});
    EXPECT_EQ(trimPromptBlanks("  hello \r\n"), "hello");
    EXPECT_EQ(trimPromptBlanks(" \n\t "), "");
}

} // namespace
} // namespace vesk
