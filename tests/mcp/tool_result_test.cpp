// A tools/call result as the model gets it: every kind of content a server may return, and a text
// past the tools' output limit.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "image/png_encoder.h"
#include "mcp/mcp_tool_call.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "tools/output_limits.h"

namespace vesk {
namespace {

// Builds a width by height RGBA image filled with a fixed byte pattern and returns it PNG-encoded
// in base64. The size is computed in size_t so large sizes do not overflow 32 bits, and value()
// makes an encoding failure end the test.
std::string png(uint32_t width, uint32_t height) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(i * 7 % 251);
    return base64Encode(encodePng(image).value());
}

std::string repeated(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Serialises one content item, so item lists can mix built JSON with raw strings.
std::string item(const nlohmann::ordered_json& value) {
    return value.dump();
}

// Joins items with commas inside {"content":[...]} and puts extra after the array. For example,
// items a and b with extra ,"isError":true give {"content":[a,b],"isError":true}.
ToolResult format(const std::vector<std::string>& items, std::string_view extra = "") {
    std::string text = R"({"content":[)";
    for (size_t i = 0; i < items.size(); ++i)
        text += (i ? "," : "") + items[i];
    text += "]";
    text += extra;
    text += "}";
    return formatMcpToolResult(text, McpResultOptions{});
}

TEST(McpToolResult, KeepsWhatIsNotText) {
    // A 4x3 image, small enough to be attached without any resizing.
    const std::string tiny = png(4, 3);
    const nlohmann::ordered_json image = {{"type", "image"}, {"mimeType", "image/png"}, {"data", tiny}};
    struct Case {
        const char* what;
        std::vector<std::string> items;
        std::string text;
        bool attached;
    } cases[] = {
        {"text around an image, which is attached",
         {R"({"type":"text","text":"a"})", item(image), R"({"type":"text","text":"b"})"},
         "a\n[image: image/png]\nb",
         true},
        {"a second image is told by its size",
         {item(image), item(image)},
         "[image: image/png]\n[image: image/png, " + fmtByteSize(base64Decode(tiny)->size()) + "]",
         true},
        {"an image the read tool does not take, audio",
         {R"({"type":"image","mimeType":"image/svg+xml","data":"PHN2Zz4="})",
          R"({"type":"audio","mimeType":"audio/wav","data":"UklGRg"})"},
         "[image: image/svg+xml, 5B]\n[audio: audio/wav, 4B]",
         false},
        {"a type longer than a notice piece is cut between two characters",
         {R"({"type":"image","data":"AAAA","mimeType":"image/x)" + repeated("\xC3\xA9", 600) +
          R"("})"},
         "[image: image/x" + repeated("\xC3\xA9", 508) + ", 3B]",
         false},
        {"an image whose data is no base64",
         {R"({"type":"image","mimeType":"image/png","data":"@@@@"})"},
         "[image: image/png, 3B]",
         false},
        {"embedded resources and a link",
         {R"({"type":"resource","resource":{"uri":"file:///a.txt","mimeType":"text/plain","text":"inside"}})",
          R"({"type":"resource","resource":{"uri":"file:///b.gz","mimeType":"application/gzip","blob":"H4sI"}})",
          R"({"type":"resource","resource":{"uri":"file:///c","blob":"AA=="}})",
          R"({"type":"resource_link","uri":"file:///d.txt","name":"Notes\nof today","mimeType":"text/plain"})",
          R"({"type":"resource_link","uri":"file:///e"})"},
         "inside\n[binary resource: file:///b.gz (application/gzip)]\n[binary resource: file:///c]\n"
         "[resource link: Notes of today, file:///d.txt (text/plain)]\n"
         "[resource link: unnamed, file:///e]",
         false},
        {"unknown kinds and broken items are left out",
         {R"({"type":"video"})", R"({"type":"text","text":5})", R"({"type":"resource"})", "7"},
         "(no output)",
         false},
    };
    // The attachment flag and its MIME type are checked for every case, so a case that should only
    // produce a notice must not attach anything.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToolResult r = format(c.items);
        EXPECT_EQ(r.text, c.text);
        EXPECT_FALSE(r.isError);
        EXPECT_EQ(r.imageData.has_value(), c.attached);
        if (c.attached)
            EXPECT_EQ(r.imageMimeType, "image/png");
    }
}

TEST(McpToolResult, FitsAnImageAsTheReadToolDoes) {
    const nlohmann::ordered_json wide = {
        {"type", "image"}, {"mimeType", "image/png"}, {"data", png(3000, 30)}};
    ToolResult r = format({item(wide)});
    ASSERT_TRUE(r.imageData);
    EXPECT_TRUE(r.text.starts_with("[image: image/")) << r.text;
    EXPECT_NE(r.text.find("\n[Image: original 3000x30, displayed at 2000x20."), std::string::npos)
        << r.text;
    // The attached data must be the resized image, not the original.
    EXPECT_NE(r.imageData, wide["data"].get<std::string>());

    // The resize setting is a shared atomic flag; when it is false, the original data passes
    // through unchanged and no size line is added.
    auto off = std::make_shared<std::atomic<bool>>(false);
    McpResultOptions asStored;
    asStored.imageAutoResize = off;
    ToolResult stored =
        formatMcpToolResult(R"({"content":[)" + item(wide) + "]}", asStored);
    EXPECT_EQ(stored.text, "[image: image/png]");
    EXPECT_EQ(stored.imageData, wide["data"].get<std::string>());
}

TEST(McpToolResult, ErrorsAndEmptyResults) {
    // Empty content becomes "(no output)" and is not an error, while a server's isError keeps the
    // server's own text.
    EXPECT_EQ(format({}).text, "(no output)");
    ToolResult failed = format({R"({"type":"text","text":"bad"})"}, R"(,"isError":true)");
    EXPECT_EQ(failed.text, "bad");
    EXPECT_TRUE(failed.isError);
    // A top-level array, non-JSON text, an object without content, and content that is an object
    // are all treated as malformed results and reported with the "error: " prefix.
    for (const char* text : {"[]", "nothing", R"({"isError":true})", R"({"content":{}})"}) {
        ToolResult r = formatMcpToolResult(text, McpResultOptions{});
        EXPECT_TRUE(r.isError) << text;
        EXPECT_TRUE(r.text.starts_with("error: ")) << text;
    }
}

// Fixture for results longer than the output limit: the whole text is saved into a scratch folder
// inside a temporary directory, which SetUp creates fresh for each test.
class McpLongResult : public ::testing::Test {
protected:
    test::TempDir dir;
    McpResultOptions options;

    void SetUp() override { options.outputFolder = std::make_shared<ScratchFolder>(dir.path()); }

    ToolResult format(const std::string& text) {
        nlohmann::ordered_json result = {
            {"content", {{{"type", "text"}, {"text", text}}}}};
        return formatMcpToolResult(result, options);
    }

    // The file a notice names.
    static std::string savedPath(const std::string& notice) {
        const std::string label = "Full output: ";
        const size_t at = notice.find(label);
        const size_t end = notice.find(".txt", at);
        if (at == std::string::npos || end == std::string::npos)
            return {};
        // end + 4 takes in the four characters of ".txt" itself.
        return notice.substr(at + label.size(), end + 4 - at - label.size());
    }
};

TEST_F(McpLongResult, KeepsItsStartAndSavesTheWhole) {
    // 3000 short lines exceed the line limit long before the byte limit, so the cut happens at
    // 2000 lines.
    std::string lines;
    for (int i = 1; i <= 3000; ++i)
        lines += "line " + std::to_string(i) + "\n";
    // 100 lines of 1001 bytes each, 100100 bytes in all. 51 lines are 51051 bytes, under 51200
    // (50KB), while 52 would be 52052, so exactly 51 lines are kept.
    std::string wide;
    for (int i = 1; i <= 100; ++i)
        wide += std::string(1000, 'a' + i % 26) + "\n";
    // The cut never splits a character.
    std::string oneLine = std::string(51'199, 'x') + "\xC3\xA9" + std::string(10'000, 'y');
    struct Case {
        const char* what;
        const std::string& text;
        std::string start;
        std::string notice;
    } cases[] = {
        {"past 2000 lines", lines, lines.substr(0, lines.find("line 2001") - 1),
         "[Showing lines 1-2000 of 3000. Full output: "},
        {"past 50KB", wide, wide.substr(0, 51 * 1001 - 1),
         "[Showing lines 1-51 of 100 (50KB limit). Full output: "},
        {"one line past 50KB", oneLine, std::string(51'199, 'x'),
         "[Showing first 50.0KB of line 1 (59.8KB). Full output: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToolResult r = format(c.text);
        EXPECT_FALSE(r.isError);
        // The kept start is followed by a blank line and then the notice; the final newline of the
        // kept part is dropped, which is why each start ends one byte early.
        ASSERT_TRUE(r.text.starts_with(c.start + "\n\n" + c.notice)) << r.text.substr(0, 200);
        const std::string notice = r.text.substr(c.start.size() + 2);
        const std::string path = savedPath(notice);
        EXPECT_TRUE(path.starts_with(dir.path() + "/") && path.ends_with(".txt")) << notice;
        // The saved file must hold the entire original text, not only the part past the cut.
        EXPECT_EQ(readFile(path).value_or("<none>"), c.text);
        // Only a cut by line count ends with a hint to continue from the next line, 2001.
        if (c.notice.starts_with("[Showing lines 1-2000"))
            EXPECT_TRUE(notice.ends_with(". Use offset=2001 to continue.]")) << notice;
    }
}

// Exactly 2000 lines and exactly 51200 bytes are kept whole, so both limits include their own
// value.
TEST_F(McpLongResult, AResultWithinTheLimitIsKeptWhole) {
    std::string lines;
    for (int i = 1; i <= 2000; ++i)
        lines += "l\n";
    EXPECT_EQ(format(lines).text, lines);
    EXPECT_EQ(format(std::string(51'200, 'z')).text, std::string(51'200, 'z'));
}

} // namespace
} // namespace vesk
