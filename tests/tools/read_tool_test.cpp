#include "tools/read_tool.h"

#include "base/base64.h"
#include "image/jpeg_decoder.h"
#include "image/jpeg_encoder.h"
#include "image/png_decoder.h"
#include "image/png_encoder.h"
#include "support/address_space_limit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace {

using test::TempDir;

ToolResult read(std::string_view args, ReadToolOptions options = {}) {
    ToolResult r;
    ToolContext ctx;
    makeReadTool(std::move(options)).execute(r, ToolDefinition{}, args, ctx);
    return r;
}

std::string pathArgs(const std::string& path, std::string_view extra = "") {
    std::string s = R"({"path":")" + path + "\"";
    if (!extra.empty())
        s += "," + std::string(extra);
    return s + "}";
}

// "1\n2\n...\nn\n": each line is its own number.
std::string numberedLines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += std::to_string(i) + "\n";
    return s;
}

// Lines first..last of numberedLines, joined without a final line feed.
std::string linesOf(int first, int last) {
    std::string s;
    for (int i = first; i <= last; ++i)
        s += std::to_string(i) + (i < last ? "\n" : "");
    return s;
}

TEST(ReadTool, Definition) {
    ToolDefinition d = makeReadTool();
    EXPECT_EQ(d.name, "read");
    EXPECT_EQ(d.description,
              "Read the contents of a file. Supports text files and images (jpg, png, gif, webp, "
              "bmp). Images are sent as attachments. For text files, output is truncated to 2000 "
              "lines or 50KB (whichever is hit first). Use offset/limit for large files. When you "
              "need the full file, continue with offset until complete.");
    EXPECT_EQ(
        d.parameters,
        R"j({"type":"object","properties":{"path":{"type":"string","description":"File path to read"},"offset":{"type":"integer","description":"Line number to start from (1-indexed)"},"limit":{"type":"integer","description":"Maximum number of lines to read"}},"required":["path"]})j");
    EXPECT_EQ(d.exposure, "direct");
    EXPECT_TRUE(d.active);
    EXPECT_TRUE(static_cast<bool>(d.execute));
}

TEST(ReadTool, ArgumentAndFileErrors) {
    TempDir dir;
    struct Case {
        std::string args, text;
    };
    const Case cases[] = {
        {"{", "error: invalid JSON"},
        {"", "error: invalid JSON"},
        {pathArgs(dir.path()) + std::string(1, '\0') + "x", "error: invalid JSON"},
        {"[1]", "error: missing path"},
        {R"({"offset":1})", "error: missing path"},
        {R"({"path":7})", "error: missing path"},
        {pathArgs(dir / "nope.txt"), "error: " + (dir / "nope.txt") + ": FileNotFound"},
        {pathArgs(dir.path()), "error: " + dir.path() + ": IsDir"},
        // A missing image fails like any file: it is read before its name is looked at.
        {pathArgs(dir / "gone.png"), "error: " + (dir / "gone.png") + ": FileNotFound"},
    };
    for (const Case& c : cases) {
        ToolResult r = read(c.args);
        EXPECT_EQ(r.text, c.text) << c.args;
        EXPECT_TRUE(r.isError) << c.args;
        EXPECT_FALSE(r.imageData.has_value());
    }
}

TEST(ReadTool, WhatIsNotARegularFileIsRefusedAtOnce) {
    // A FIFO without a writer would block the open, /dev/zero would never end: both are refused
    // before a byte is read.
    TempDir dir;
    std::string fifo = dir / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        ToolResult r = read(pathArgs(path));
        EXPECT_EQ(r.text, "error: " + path + ": NotRegularFile");
        EXPECT_TRUE(r.isError);
    }
    std::string fifoImage = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifoImage.c_str(), 0600), 0);
    EXPECT_EQ(read(pathArgs(fifoImage)).text, "error: " + fifoImage + ": NotRegularFile");
}

TEST(ReadTool, TextWindows) {
    TempDir dir;
    struct Case {
        std::string content, extra, text;
        bool isError = false;
    };
    const std::string lines5000 = numberedLines(5000);
    const Case cases[] = {
        {"a\nb\n", "", "a\nb"},
        {"a\nb", "", "a\nb"},
        {"a\r\nb\r\n", "", "a\r\nb\r"},
        {"\n", "", ""},
        {"", "", "Offset 0 is beyond end of file (0 lines total)", true},
        {"", R"("offset":1)", "Offset 1 is beyond end of file (0 lines total)", true},
        {"a\nb\nc\n", R"("offset":0)", "a\nb\nc"},
        {"a\nb\nc\n", R"("offset":1)", "a\nb\nc"},
        {"a\nb\nc\n", R"("offset":2.9)", "b\nc"},
        {"a\nb\nc\n", R"("offset":3)", "c"},
        {"a\nb\nc\n", R"("offset":4)", "Offset 4 is beyond end of file (3 lines total)", true},
        // A negative offset wraps around to a huge one.
        {"a\n", R"("offset":-1)",
         "Offset 18446744073709551615 is beyond end of file (1 lines total)", true},
        // Members of another type count as absent; unknown members are ignored.
        {"a\nb\nc\n", R"("offset":"2","limit":null,"extra":[1])", "a\nb\nc"},
        {"a\nb\nc\n", R"("limit":0)", "a\nb\nc"},
        {"a\nb\nc\n", R"("limit":9)", "a\nb\nc"},
        {"a\nb\nc\n", R"("limit":1)", "a\n\n[2 more lines in file. Use offset=2 to continue.]"},
        {"a\nb\nc\n", R"("offset":2,"limit":1)",
         "b\n\n[1 more lines in file. Use offset=3 to continue.]"},
        // A limit so large that start + limit would wrap is no limit at all.
        {"a\nb\nc\n", R"("offset":2,"limit":-1)", "b\nc"},
        // Bytes that are not text are returned as they are.
        {std::string("\xff\x00z\n", 4), "", std::string("\xff\x00z", 3)},
        // The 5000-line examples.
        {lines5000, "",
         linesOf(1, 2000) + "\n\n[Showing lines 1-2000 of 5000. Use offset=2001 to continue.]"},
        {lines5000, R"("offset":4001)", linesOf(4001, 5000)},
        {lines5000, R"("limit":100)",
         linesOf(1, 100) + "\n\n[4900 more lines in file. Use offset=101 to continue.]"},
        {lines5000, R"("offset":4990,"limit":100)", linesOf(4990, 5000)},
        {lines5000, R"("offset":6000)", "Offset 6000 is beyond end of file (5000 lines total)",
         true},
        {lines5000, R"("offset":1001,"limit":2500)",
         linesOf(1001, 3000) +
             "\n\n[Showing lines 1001-3000 of 5000. Use offset=3001 to continue.]"},
        {numberedLines(2000), "", linesOf(1, 2000)},
        // An empty line just past the cap still counts as a line beyond it.
        {numberedLines(2000) + "\nx\n", "",
         linesOf(1, 2000) + "\n\n[Showing lines 1-2000 of 2002. Use offset=2001 to continue.]"},
        {numberedLines(2000) + "\n\n", "",
         linesOf(1, 2000) + "\n\n[Showing lines 1-2000 of 2002. Use offset=2001 to continue.]"},
        {numberedLines(2000) + "\n", "", linesOf(1, 2000) + "\n"},
        {numberedLines(2001), "",
         linesOf(1, 2000) + "\n\n[Showing lines 1-2000 of 2001. Use offset=2001 to continue.]"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::string name = "f" + std::to_string(i) + ".txt";
        dir.write(name, c.content);
        ToolResult r = read(pathArgs(dir / name, c.extra));
        EXPECT_EQ(r.text, c.text) << "case " << i << " " << c.extra;
        EXPECT_EQ(r.isError, c.isError) << "case " << i;
        EXPECT_FALSE(r.imageData.has_value());
    }
}

TEST(ReadTool, ByteCapAndLongLines) {
    TempDir dir;
    std::string line(100, 'x');
    std::string file;
    for (int i = 0; i < 600; ++i)
        file += line + "\n";
    dir.write("wide.txt", file);

    // 506 lines of 100 bytes with 505 line feeds between them stay within 51,200 bytes.
    std::string kept;
    for (int i = 0; i < 506; ++i)
        kept += line + (i < 505 ? "\n" : "");
    const std::string byteNotice =
        "\n\n[Showing lines 1-506 of 600 (50KB limit). Use offset=507 to continue.]";
    // (Compared as booleans: a failure would print 50KB twice.)
    std::string all = read(pathArgs(dir / "wide.txt")).text;
    EXPECT_TRUE(all == kept + byteNotice) << all.substr(all.size() - 80);
    // A limit inside the file that the byte cap also cuts: the byte notice, not "more lines".
    std::string limited = read(pathArgs(dir / "wide.txt", R"("limit":550)")).text;
    EXPECT_TRUE(limited == kept + byteNotice) << limited.substr(limited.size() - 80);
    // Exactly 51,200 bytes of window are returned whole.
    std::string exact = std::string(51'199, 'y') + "\n";
    dir.write("exact.txt", exact);
    EXPECT_TRUE(read(pathArgs(dir / "exact.txt")).text == std::string(51'199, 'y'));
    dir.write("exact2.txt", std::string(51'200, 'y'));
    EXPECT_TRUE(read(pathArgs(dir / "exact2.txt")).text == std::string(51'200, 'y'));

    dir.write("long.txt", "a\nb\n" + std::string(60'000, 'z') + "\nd\n");
    std::string path = dir / "long.txt";
    ToolResult r = read(pathArgs(path, R"("offset":3)"));
    EXPECT_EQ(r.text, "[Line 3 is 58.6KB, exceeds 50.0KB limit. Use bash: sed -n '3p' " + path +
                          " | head -c 51200]");
    EXPECT_FALSE(r.isError);
    // Reading from the top stops before the long line.
    EXPECT_EQ(read(pathArgs(path)).text,
              "a\nb\n\n[Showing lines 1-2 of 4 (50KB limit). Use offset=3 to continue.]");
}

TEST(ReadTool, WindowsAcrossTheSeamsOfTheFileBlocks) {
    // 2000 lines of 100 bytes: the file is read in blocks far shorter than it, and a window that
    // starts anywhere near a seam comes out the same.
    TempDir dir;
    std::string file;
    for (int i = 1; i <= 2000; ++i) {
        std::string n = std::to_string(i);
        file += n + std::string(100 - n.size(), '.') + "\n";
    }
    dir.write("rows.txt", file);
    auto row = [&](int i) {
        return std::string_view(file).substr(size_t(i - 1) * 101, 100);
    };
    for (int offset = 640; offset <= 660; ++offset) {
        std::string want;
        for (int i = offset; i < offset + 506; ++i)
            want += std::string(row(i)) + (i < offset + 505 ? "\n" : "");
        want += "\n\n" + fmtShowingLines(offset, offset + 505, 2000, offset + 506);
        std::string got =
            read(pathArgs(dir / "rows.txt", "\"offset\":" + std::to_string(offset))).text;
        EXPECT_TRUE(got == want) << offset << ": " << got.substr(got.size() - 80);
    }

    // A long line that spans several blocks is measured whole, and the lines after it counted.
    dir.write("long.txt", "a\n" + std::string(200'000, 'z') + "\nb\nc");
    std::string path = dir / "long.txt";
    EXPECT_EQ(read(pathArgs(path, R"("offset":2)")).text,
              "[Line 2 is 195.3KB, exceeds 50.0KB limit. Use bash: sed -n '2p' " + path +
                  " | head -c 51200]");
    EXPECT_EQ(read(pathArgs(path)).text,
              "a\n\n[Showing lines 1-1 of 4 (50KB limit). Use offset=2 to continue.]");
    EXPECT_EQ(read(pathArgs(path, R"("offset":3)")).text, "b\nc");
}

TEST(ReadTool, AHugeFileTakesMemoryOnlyForTheWindow) {
    // 256 MiB, nearly all of it a hole: a first line, one line of zero bytes as long as the file,
    // a last line. Each read walks the whole file to count its lines, with 16 MiB to spare.
    TempDir dir;
    const std::string path = dir / "huge.txt";
    constexpr off_t kSize = off_t{256} << 20;
    {
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "first\n", 6, 0), 6);
        ASSERT_EQ(::pwrite(fd, "\nend\n", 5, kSize - 5), 5);
        ::close(fd);
    }
    auto readUnderLimit = [&](std::string extra) {
        return test::runWithAddressSpaceGrowth(16 << 20, [&] {
            ToolResult r = read(pathArgs(path, extra));
            return r.text;
        });
    };
    EXPECT_EQ(readUnderLimit(""),
              "first\n\n[Showing lines 1-1 of 3 (50KB limit). Use offset=2 to continue.]");
    EXPECT_EQ(readUnderLimit(R"("offset":2)"),
              "[Line 2 is 256.0MB, exceeds 50.0KB limit. Use bash: sed -n '2p' " + path +
                  " | head -c 51200]");
    EXPECT_EQ(readUnderLimit(R"("offset":3)"), "end");

    // An image is sent whole, so one that large is refused before it is read.
    const std::string image = dir / "huge.png";
    ASSERT_EQ(::rename(path.c_str(), image.c_str()), 0);
    EXPECT_EQ(test::runWithAddressSpaceGrowth(16 << 20, [&] { return read(pathArgs(image)).text; }),
              "error: " + image + ": FileTooBig");
}

TEST(ReadTool, NoticeFormatters) {
    EXPECT_EQ(fmtMoreLines(4900, 101),
              "\n\n[4900 more lines in file. Use offset=101 to continue.]");
    EXPECT_EQ(fmtShowingLines(1, 506, 600, 507),
              "[Showing lines 1-506 of 600 (50KB limit). Use offset=507 to continue.]");
    EXPECT_EQ(fmtShowingLines2(1, 2000, 5000, 2001),
              "[Showing lines 1-2000 of 5000. Use offset=2001 to continue.]");
    EXPECT_EQ(fmtOffsetBeyondEnd(6000, 5000),
              "Offset 6000 is beyond end of file (5000 lines total)");
    EXPECT_EQ(fmtImageNote("image/png"), "Read image file [image/png]");
    EXPECT_EQ(fmtImageRawNote("image/gif", 43), "Read image file [image/gif] (43 bytes)");
    EXPECT_EQ(fmtImageResizedNote("image/jpeg", 2947, 1000, 2000, 679, 2947.0 / 2000),
              "Read image file [image/jpeg]\n[Image: original 2947x1000, displayed at 2000x679. "
              "Multiply coordinates by 1.47 to map to original image.]");
}

// A smooth picture with texture, so neither encoder makes it trivially small.
RgbaImage photo(uint32_t w, uint32_t h) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.pixel(x, y);
            p[0] = uint8_t(128 + 100 * std::sin(x / 37.0) * std::cos(y / 53.0));
            p[1] = uint8_t((x * 255) / w);
            p[2] = uint8_t((y * 255) / h ^ ((x * 7 + y * 13) & 15));
            p[3] = 255;
        }
    return img;
}

class ReadImage : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(ReadImage, ExtensionsDecideTheKind) {
    std::string png = encodePng(photo(30, 20)).value();
    dir.write("shot.PnG", png);
    dir.write("shot.png.txt", png);
    ToolResult r = read(pathArgs(dir / "shot.PnG"));
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(r.text, "Read image file [image/png]");
    EXPECT_EQ(r.imageMimeType, "image/png");
    EXPECT_EQ(r.imageData, base64Encode(png)); // small enough: the file's own bytes

    ToolResult text = read(pathArgs(dir / "shot.png.txt"));
    EXPECT_FALSE(text.imageData.has_value());
    EXPECT_TRUE(text.text.starts_with("\x89PNG"));

    // A JPEG under an upper-case name; the type follows what the pipeline decoded.
    std::string jpeg = encodeJpeg(photo(40, 30), 85).value();
    dir.write("a.JPG", jpeg);
    r = read(pathArgs(dir / "a.JPG"));
    EXPECT_EQ(r.text, "Read image file [image/jpeg]");
    EXPECT_EQ(r.imageMimeType, "image/jpeg");
    EXPECT_EQ(r.imageData, base64Encode(jpeg));
    // A JPEG named .png is recognised by its bytes.
    dir.write("b.png", jpeg);
    EXPECT_EQ(read(pathArgs(dir / "b.png")).imageMimeType, "image/jpeg");
}

TEST_F(ReadImage, WhatThePipelineCannotHandleIsSentAsStored) {
    const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04"
                          "\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01"
                          "\x00;",
                          43);
    std::string damaged = encodePng(photo(30, 20)).value().substr(0, 60);
    struct Case {
        std::string name, bytes, mime;
    };
    const Case cases[] = {{"x.gif", gif, "image/gif"},
                          {"x.webp", "RIFF\x08\x00\x00\x00WEBPVP8 ", "image/webp"},
                          {"x.BMP", "BM\x1e\x00\x00\x00", "image/bmp"},
                          {"x.jpeg", damaged, "image/jpeg"},
                          {"y.png", damaged, "image/png"},
                          {"empty.png", "", "image/png"}};
    for (const Case& c : cases) {
        dir.write(c.name, c.bytes);
        ToolResult r = read(pathArgs(dir / c.name));
        EXPECT_FALSE(r.isError) << c.name;
        EXPECT_EQ(r.text,
                  "Read image file [" + c.mime + "] (" + std::to_string(c.bytes.size()) + " bytes)")
            << c.name;
        EXPECT_EQ(r.imageMimeType, c.mime) << c.name;
        EXPECT_EQ(r.imageData, base64Encode(c.bytes)) << c.name;
    }
}

RgbaImage decodeResult(const ToolResult& r) {
    auto bytes = base64Decode(r.imageData.value_or(""));
    if (!bytes)
        return {};
    auto img = r.imageMimeType == "image/png" ? decodePng(*bytes) : decodeJpeg(*bytes);
    return img ? std::move(*img) : RgbaImage{};
}

// Twice the width limit, and short: every pixel of making, coding and fitting the picture costs
// much under the sanitizers (4000x3000 took a minute).
const uint32_t kLargeHeight = 200;

TEST_F(ReadImage, LargePngIsFittedUnderTheLimits) {
    dir.write("big.png", encodePng(photo(4000, kLargeHeight)).value());
    ToolResult r = read(pathArgs(dir / "big.png"));
    EXPECT_FALSE(r.isError);
    ASSERT_TRUE(r.imageMimeType == "image/jpeg" || r.imageMimeType == "image/png");
    const std::string height = std::to_string(kLargeHeight);
    const std::string fittedHeight = std::to_string(kLargeHeight / 2);
    EXPECT_EQ(r.text, "Read image file [" + *r.imageMimeType + "]\n[Image: original 4000x" +
                          height + ", displayed at 2000x" + fittedHeight +
                          ". Multiply coordinates by 2.00 to map to original image.]");
    ASSERT_TRUE(r.imageData.has_value());
    EXPECT_LT(r.imageData->size(), 4'500'000u);
    RgbaImage fitted = decodeResult(r);
    EXPECT_EQ(fitted.width, 2000u);
    EXPECT_EQ(fitted.height, kLargeHeight / 2);
}

TEST_F(ReadImage, AutoResizeOffHandsTheFileThrough) {
    std::string jpeg = encodeJpeg(photo(4000, kLargeHeight), 80).value();
    dir.write("big.jpg", jpeg);
    auto autoResize = std::make_shared<std::atomic<bool>>(false);
    ToolResult r = read(pathArgs(dir / "big.jpg"), {autoResize});
    EXPECT_EQ(r.text, "Read image file [image/jpeg]");
    EXPECT_EQ(r.imageMimeType, "image/jpeg");
    EXPECT_TRUE(r.imageData == base64Encode(jpeg));
}

} // namespace
} // namespace vesk
