/*
 * Tests image handling for tool output. readImageSize takes base64 data and a MIME type and
 * reports the pixel size it finds in that format's header. fitImageBox turns a column budget and a
 * pixel size into cells. renderInlineImage gives a ToolItem either a graphics command with its
 * rows and columns, or a one-row caption. Minimal headers are built byte by byte with putBe32,
 * pngHeader and jpegHeader, and ImageFixture keeps the item's size fields in step with its data
 * through setImage.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "render/escapes.h"
#include "views/app_fixture.h"
#include "views/inline_image.h"
#include "views/tool_item.h"
#include "views/view_text.h"

namespace vesk {
namespace {

// Appends v most significant byte first, so 13 becomes 00 00 00 0D, the byte order these headers
// use for their fields.
void putBe32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((v >> shift) & 0xFF);
}

// The chunk's declared length of 13 matches its body: 4 bytes of width, 4 of height and the 5
// bytes after them. That makes the whole header 29 bytes long.
std::string pngHeader(uint32_t w, uint32_t h) {
    std::string s = "\x89PNG\r\n\x1a\n";
    putBe32(s, 13);
    s += "IHDR";
    putBe32(s, w);
    putBe32(s, h);
    s += std::string("\x08\x06\x00\x00\x00", 5);
    return s;
}

// A segment to skip, a fill byte, then a marker without length.
constexpr std::string_view kBeforeFrame{"\xFF\xE0\x00\x06JFIF\xFF\xFF\xD0", 11};

// `beforeFrame` comes between the start marker and the frame header.
std::string jpegHeader(uint16_t w, uint16_t h, std::string_view beforeFrame = kBeforeFrame) {
    std::string s = "\xFF\xD8";
    s += beforeFrame;
    s += "\xFF\xC0";
    s += std::string("\x00\x11\x08", 3);
    // Height goes before width, both big-endian, so jpegHeader(800, 600) writes 02 58 and then 03
    // 20, followed by 12 zero bytes.
    s += static_cast<char>(h >> 8);
    s += static_cast<char>(h & 0xFF);
    s += static_cast<char>(w >> 8);
    s += static_cast<char>(w & 0xFF);
    s += std::string(12, '\0');
    return s;
}

TEST(ImageSize, ReadFromEachHeader) {
    std::string gif = "GIF89a";
    gif += std::string("\x20\x03\x58\x02", 4); // 800 × 600, little-endian
    std::string vp8x = "RIFF" + std::string(4, '\0') + "WEBPVP8X" + std::string(8, '\0');
    vp8x += std::string("\x1F\x03\x00\x57\x02\x00", 6); // 799 + 1, 599 + 1
    std::string vp8l = "RIFF" + std::string(4, '\0') + "WEBPVP8L" + std::string(5, '\0');
    // Packs width − 1 and height − 1 into 14-bit fields of one word, 799 | 599 << 14, which the
    // loop below writes low byte first.
    const uint32_t bits = (800 - 1) | ((600 - 1) << 14);
    for (int k = 0; k < 4; ++k)
        vp8l += static_cast<char>((bits >> (8 * k)) & 0xFF);
    vp8l += std::string(5, '\0');
    struct Case {
        std::string data;
        const char* mime;
        bool known;
    } cases[] = {
        {pngHeader(800, 600), "image/png", true},
        {jpegHeader(800, 600), "image/jpeg", true},
        // Fill bytes right before the frame marker: the marker is the last FF's.
        {jpegHeader(800, 600, "\xFF"), "image/jpeg", true},
        {jpegHeader(800, 600, "\xFF\xFF\xFF"), "image/jpeg", true},
        {gif, "image/gif", true},
        {vp8x, "image/webp", true},
        {vp8l, "image/webp", true},
        {jpegHeader(800, 600), "image/png", false}, // the MIME type decides the reader
        {pngHeader(800, 600), "image/PNG", false},
        {pngHeader(800, 600).substr(0, 23), "image/png", false},
        {gif.substr(0, 9), "image/gif", false},
        {pngHeader(800, 600), "image/unknown", false},
    };
    // Each case is base64-encoded first because readImageSize takes the encoded text. The
    // truncated cases cut the PNG at 23 of its 29 bytes and the GIF at 9 of its 10, inside the
    // height field, so a partial size must come out unknown.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mime);
        ImageSize size = readImageSize(base64Encode(c.data), c.mime);
        EXPECT_EQ(size.known, c.known);
        if (c.known) {
            EXPECT_EQ(size.width, 800u);
            EXPECT_EQ(size.height, 600u);
        }
    }
    // Malformed base64: unpadded, a stray byte, padding inside.
    std::string good = base64Encode(pngHeader(1, 2));
    EXPECT_TRUE(readImageSize(good, "image/png").known);
    // Dropping the last character leaves a length that is not a multiple of four. The next two
    // lines put a character outside the alphabet first, and padding before more data.
    EXPECT_FALSE(readImageSize(good.substr(0, good.size() - 1), "image/png").known);
    EXPECT_FALSE(readImageSize("!" + good.substr(1), "image/png").known);
    EXPECT_FALSE(readImageSize("AA==" + good, "image/png").known);
    // A segment length below 2 ends the JPEG walk.
    std::string bad = "\xFF\xD8\xFF\xE0" + std::string("\x00\x01", 2) + std::string(20, '\0');
    EXPECT_FALSE(readImageSize(base64Encode(bad), "image/jpeg").known);
}

TEST(ImageBox, FitsTheColumnBudget) {
    struct Case {
        uint32_t cols, w, h, c, r;
    } cases[] = {
        {60, 800, 600, 60, 22}, // x = 22.5: the tie goes down
        {60, 1000, 100, 60, 3}, {60, 500, 500, 60, 30}, {60, 100, 1000, 6, 30},
        {38, 800, 600, 38, 14}, {60, 0, 0, 60, 30},     {1, 1000, 1, 1, 1},
    };
    // The expected boxes agree with rows = columns × height / width / 2 with the half dropped: 60
    // × 600 / 800 / 2 = 22.5 gives 22. Rows stop at 30, so 100 × 1000 keeps 30 rows and shrinks to
    // 6 columns.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cols << " " << c.w << "x" << c.h);
        ImageBox box = fitImageBox(c.cols, c.w, c.h);
        EXPECT_EQ(box.columns, c.c);
        EXPECT_EQ(box.rows, c.r);
    }
}

// Enables graphics and loads an 800 × 600 PNG, so renderInlineImage takes the graphics path unless
// a test changes either one.
struct SCOPED_CAPABILITY ImageFixture : test::AppFixture {
    ToolItem item;
    ImageFixture() ACQUIRE(app.loopThread) {
        app.terminal.graphicsSupported = true;
        setImage(pngHeader(800, 600), "image/png");
    }
    void setImage(const std::string& data, const char* mime) {
        item.imageBase64 = base64Encode(data);
        item.imageMime = mime;
        // Reads the size back from the stored base64, so the item's width, height and known flag
        // describe the data it holds.
        ImageSize size = readImageSize(*item.imageBase64, mime);
        item.imageWidth = size.width;
        item.imageHeight = size.height;
        item.imageSizeKnown = size.known;
    }
    ~ImageFixture() RELEASE() {}
};

TEST(InlineImage, GraphicsCommandAndTables) {
    ImageFixture f;
    // Id 1 is marked as already sent, so the test can see that building a new command drops it
    // from the set and the image is transmitted again.
    f.app.render.frameWriter.state().transmittedImages.insert(1);
    renderInlineImage(f.app, f.item);
    ASSERT_TRUE(f.item.imageTransmit);
    EXPECT_TRUE(f.item.imageTransmit->starts_with("\x1b_Ga=T,f=100,q=2,C=1,c=60,r=22,i=1;"));
    EXPECT_EQ(f.item.imageRows, 22u);
    EXPECT_EQ(f.item.imageColumns, 60u);
    EXPECT_FALSE(f.item.imageCaption);
    EXPECT_FALSE(f.app.render.frameWriter.state().transmittedImages.contains(1));
    EXPECT_EQ(f.app.render.imageGeometry[1].rows, 22u);
    EXPECT_EQ(f.app.render.imageGeometry[1].pixelHeight, 600u);

    // The same width again changes nothing; a narrower terminal rebuilds for its columns.
    f.app.render.frameWriter.state().transmittedImages.insert(1);
    renderInlineImage(f.app, f.item);
    EXPECT_TRUE(f.app.render.frameWriter.state().transmittedImages.contains(1));
    f.app.terminal.width = 50;
    renderInlineImage(f.app, f.item);
    EXPECT_TRUE(f.item.imageTransmit->starts_with("\x1b_Ga=T,f=100,q=2,C=1,c=48,"));
    EXPECT_EQ(*f.item.imageId, 1u); // the id is kept
}

TEST(InlineImage, LongDataGoesInChunks) {
    ImageFixture f;
    // 4096 characters of base64 still fit one command, so no continuation key appears.
    f.item.imageBase64 = std::string(4096, 'A');
    renderInlineImage(f.app, f.item);
    EXPECT_EQ(f.item.imageTransmit->find("m="), std::string::npos);
    f.item.imageBase64 = std::string(4097, 'A');
    // Cleared so the render builds a new command; the width has not changed, and the previous test
    // shows an unchanged width alone rebuilds nothing.
    f.item.imageTransmit.reset();
    renderInlineImage(f.app, f.item);
    const std::string& command = *f.item.imageTransmit;
    // 4097 characters split into a first chunk of 4096 flagged m=1 and a last chunk of one
    // character flagged m=0.
    EXPECT_NE(command.find(",m=1;" + std::string(4096, 'A') + "\x1b\\"), std::string::npos);
    EXPECT_TRUE(command.ends_with("\x1b_Gm=0;A\x1b\\"));
}

TEST(InlineImage, CaptionsWhenGraphicsCannotShowIt) {
    struct Case {
        const char* why;
        bool graphics;
        bool showImages;
        std::string data;
        const char* mime;
        const char* caption;
    } cases[] = {
        {"inside tmux", false, true, pngHeader(640, 480), "image/png",
         "[Image: image/png 640x480]"},
        {"images off", true, false, pngHeader(640, 480), "image/png", "[Image: image/png 640x480]"},
        {"not PNG", true, true, jpegHeader(640, 480), "image/jpeg", "[Image: image/jpeg 640x480]"},
        {"JPEG said PNG", true, true, jpegHeader(640, 480), "image/png", "[Image: image/png]"},
        {"MIME from outside", true, true, "x", "image/\x1b[31mred", "[Image: image/red]"},
    };
    // Every case must fall back to a one-row caption with no command and no geometry entry. A
    // header that contradicts its MIME type leaves the size out, and an escape sequence in the
    // MIME type is stripped before the caption shows it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ImageFixture f;
        f.app.terminal.graphicsSupported = c.graphics;
        ViewSettings settings;
        settings.showImages = c.showImages;
        settings.imageWidthCells = 60;
        f.app.view.settings = settings;
        f.setImage(c.data, c.mime);
        renderInlineImage(f.app, f.item);
        EXPECT_FALSE(f.item.imageTransmit);
        EXPECT_EQ(f.item.imageRows, 1u);
        ASSERT_TRUE(f.item.imageCaption);
        EXPECT_EQ(*f.item.imageCaption, c.caption);
        EXPECT_TRUE(f.app.render.imageGeometry.empty());
    }
}

TEST(InlineImage, BlockRowsReservedOrCaptioned) {
    ImageFixture f;
    // With a command and 3 reserved rows, the block gains a newline, then the command on the first
    // reserved row, then blank lines for the other two.
    f.item.imageTransmit = "\x1b_Gcmd\x1b\\";
    f.item.imageRows = 3;
    auto withImage = appendToolImage(f.app.palette(), "block", f.item);
    ASSERT_TRUE(withImage);
    EXPECT_EQ(*withImage, "block\n\x1b_Gcmd\x1b\\\n\n\n");

    f.item.imageTransmit.reset();
    f.item.imageCaption = "[Image: image/gif]";
    // The block already ends in a newline, so none is added before the two-space-indented,
    // coloured caption.
    withImage = appendToolImage(f.app.palette(), "block\n", f.item);
    EXPECT_EQ(test::shown(*withImage),
              test::shown("block\n  \x1b[38;2;157;165;169m[Image: image/gif]\x1b[0m\n"));

    f.item.imageCaption.reset();
    // With neither a command nor a caption there is nothing to append, and no value comes back.
    EXPECT_FALSE(appendToolImage(f.app.palette(), "block", f.item));
}

} // namespace
} // namespace vesk
