/*
 * Checks the PNG and JPEG encoders against fixed byte layouts and outside decoders. The PNG tests
 * read the header and IDAT bytes of a tiny image by hand and confirm that colour type follows
 * opacity. They also round-trip pictures through the PNG decoder and pngcheck and show that the
 * byte limit is inclusive. The JPEG tests compare a several-quality pass, and the file lengths
 * reported for it, with separate encodings. They also decode with djpeg and the project's own
 * decoder, read quantisation entries out of the DQT segment, and check how transparency and odd
 * sizes are handled.
 */
#include "image/jpeg_decoder.h"
#include "image/jpeg_encoder.h"
#include "image/png_decoder.h"
#include "image/png_encoder.h"

#include "image_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace vesk {
namespace {

using namespace imagetest;

// Builds a w × h image where every pixel holds the same four RGBA bytes; size_t(w) * h keeps the
// pixel count from wrapping in 32 bits.
RgbaImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    for (size_t i = 0; i < size_t(w) * h; ++i)
        img.pixels.insert(img.pixels.end(), px.begin(), px.end());
    return img;
}

TEST(PngEncoder, FileLayoutAndColourType) {
    RgbaImage img = solid(2, 2, {10, 20, 30, 255});
    // Only the red byte of the bottom-right pixel differs, and it shows up as the 99 (0x63) byte
    // near the end of the expected scanlines.
    img.pixel(1, 1)[0] = 99;
    auto png = encodePng(img);
    ASSERT_TRUE(png.has_value());
    const std::string& f = *png;
    EXPECT_EQ(f.substr(0, 16), std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16));
    // Offsets follow the PNG layout: 8 signature bytes, then 4 for the length, 4 for the type, 4
    // for the width and 4 for the height, which puts bit depth at 24 and colour type at 25.
    EXPECT_EQ(f[24], 8); // depth
    EXPECT_EQ(f[25], 2); // RGB: every pixel opaque
    EXPECT_EQ(f.substr(f.size() - 12), std::string("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12));

    // The IDAT payload: 78 9C, deflate, Adler-32 of the 14 scanline bytes.
    size_t idat = f.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // A chunk's length is the big-endian 32-bit value in the four bytes just before its type name.
    uint32_t len = (uint32_t(uint8_t(f[idat - 4])) << 24) | (uint32_t(uint8_t(f[idat - 3])) << 16) |
                   (uint32_t(uint8_t(f[idat - 2])) << 8) | uint8_t(f[idat - 1]);
    std::string payload = f.substr(idat + 4, len);
    EXPECT_EQ(payload.substr(0, 2), "\x78\x9c");
    // Each of the two rows is a zero filter byte followed by two pixels of red, green and blue, 7
    // bytes per row; 10, 20, 30 become 0a 14 1e, and the last red is 99.
    std::string scan("\x00\x0a\x14\x1e\x0a\x14\x1e\x00\x0a\x14\x1e\x63\x14\x1e", 14);
    // 64 bytes is plenty of room for the 14 expected; uncompress shrinks outLen to the count it
    // actually wrote.
    uLongf outLen = 64;
    std::string inflated(64, '\0');
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &outLen,
                         reinterpret_cast<const Bytef*>(payload.data()), uLong(payload.size())),
              Z_OK);
    inflated.resize(outLen);
    EXPECT_EQ(inflated, scan);
    // Adler-32 starts from 1 and is stored big-endian as the last four bytes of the zlib stream.
    uint32_t adler = uint32_t(adler32(1, reinterpret_cast<const Bytef*>(scan.data()), 14));
    std::string tail = payload.substr(payload.size() - 4);
    EXPECT_EQ(tail,
              std::string({char(adler >> 24), char(adler >> 16), char(adler >> 8), char(adler)}));

    // A single alpha byte below 255 is enough to switch the colour type to 6, RGB with alpha.
    img.pixel(0, 1)[3] = 254;
    auto rgba = encodePng(img);
    ASSERT_TRUE(rgba.has_value());
    EXPECT_EQ((*rgba)[25], 6);
}

TEST(PngEncoder, RoundTripsExactlyAndPassesPngcheck) {
    std::string dir = scratchDir("png-encode");
    RgbaImage opaque = syntheticPhoto(61, 37);
    RgbaImage alpha = noise(17, 23, 5);
    // A fully transparent pixel and a partly transparent one check that alpha survives the round
    // trip unchanged.
    alpha.pixel(3, 3)[3] = 0;
    alpha.pixel(4, 3)[3] = 77;
    int n = 0;
    for (const RgbaImage* img : {&opaque, &alpha}) {
        auto png = encodePng(*img);
        ASSERT_TRUE(png.has_value());
        std::string path = dir + "/out" + std::to_string(n++) + ".png";
        writeAll(path, *png);
        // The outside pngcheck tool must accept each file with exit code 0.
        EXPECT_EQ(run("pngcheck -q " + path), 0);
        auto back = decodePng(*png);
        ASSERT_TRUE(back.has_value());
        // PNG is lossless, so the decoded pixels must equal the source bytes exactly.
        EXPECT_EQ(back->pixels, img->pixels);
    }
}

TEST(PngEncoder, SizeLimitStopsOnlyAFileLongerThanIt) {
    for (const RgbaImage& img : {syntheticPhoto(90, 70, 2), noise(64, 40)}) {
        auto full = encodePng(img);
        ASSERT_TRUE(full.has_value());
        // The limit is inclusive: a limit equal to the encoded size gives the same bytes, while
        // one byte less fails with TooLarge.
        auto atLimit = encodePng(img, full->size());
        ASSERT_TRUE(atLimit.has_value());
        EXPECT_EQ(*atLimit, *full);
        EXPECT_EQ(encodePng(img, full->size() - 1).error(), Error::TooLarge);
        EXPECT_EQ(encodePng(img, 100).error(), Error::TooLarge);
    }
}

TEST(JpegEncoder, QualitiesFromOnePassMatchSeparateEncodings) {
    RgbaImage img = syntheticPhoto(83, 45, 5);
    img.pixel(10, 10)[3] = 0; // flattening happens once for all qualities
    // The qualities are out of order and include both 0 and 100, so each result has to line up
    // with its own index.
    const uint8_t qualities[] = {80, 85, 70, 55, 40, 100, 0};
    auto all = encodeJpegQualities(img, qualities);
    auto lengths = jpegFileLengths(img, qualities);
    ASSERT_EQ(all.size(), std::size(qualities));
    ASSERT_EQ(lengths.size(), std::size(qualities));
    for (size_t i = 0; i < all.size(); ++i) {
        auto alone = encodeJpeg(img, qualities[i]);
        ASSERT_TRUE(alone.has_value());
        ASSERT_TRUE(all[i].has_value());
        EXPECT_EQ(*all[i], *alone) << int(qualities[i]);
        ASSERT_TRUE(lengths[i].has_value());
        // The reported length must equal the size of the separate encoding for every quality.
        EXPECT_EQ(*lengths[i], alone->size()) << int(qualities[i]);
    }
    // An empty quality list gives an empty result.
    EXPECT_TRUE(encodeJpegQualities(img, {}).empty());

    // Stuffed bytes count: noise makes many FF bytes in the entropy-coded data.
    RgbaImage rough = noise(40, 24, 6);
    const uint8_t best[] = {100};
    EXPECT_EQ(*jpegFileLengths(rough, best)[0], encodeJpeg(rough, 100)->size());
}

TEST(JpegEncoder, OutputDecodesWithDjpegAndOurDecoder) {
    std::string dir = scratchDir("jpeg-encode");
    RgbaImage img = syntheticPhoto(83, 45, 3);
    auto jpeg = encodeJpeg(img, 95);
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(jpeg->substr(0, 4), "\xFF\xD8\xFF\xE0");
    EXPECT_EQ(jpeg->substr(jpeg->size() - 2), "\xFF\xD9");
    writeAll(dir + "/e.jpg", *jpeg);
    ASSERT_EQ(run("djpeg -pnm -outfile " + dir + "/e.pnm " + dir + "/e.jpg"), 0);
    Difference viaDjpeg = compare(readPnm(dir + "/e.pnm"), img);
    ASSERT_TRUE(viaDjpeg.sameSize);
    EXPECT_LT(viaDjpeg.mean, 3.0);
    auto ours = decodeJpeg(*jpeg);
    ASSERT_TRUE(ours.has_value());
    Difference viaOurs = compare(*ours, img);
    EXPECT_LT(viaOurs.mean, 3.0);

    // Quality scaling: 80 gives luminance entry 16 -> 6 (first DQT entry); 100 gives all ones.
    auto q80 = encodeJpeg(img, 80);
    ASSERT_TRUE(q80.has_value());
    // A DQT marker with length 0x84, that is 132 = 2 + 2 × 65, holds two tables; dqt + 5 skips the
    // marker, the length and the table's id byte to reach its first entry.
    size_t dqt = q80->find("\xFF\xDB\x00\x84");
    ASSERT_NE(dqt, std::string::npos);
    EXPECT_EQ((*q80)[dqt + 5], 6);
    auto q100 = encodeJpeg(img, 100);
    dqt = q100->find("\xFF\xDB\x00\x84");
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ((*q100)[dqt + 5 + i], 1);
    auto q0 = encodeJpeg(img, 0); // scale 5000: every entry capped at 255
    dqt = q0->find("\xFF\xDB\x00\x84");
    EXPECT_EQ(uint8_t((*q0)[dqt + 5]), 255);
    // The coarser tables at quality 0 give a smaller file than quality 80.
    EXPECT_LT(q0->size(), q80->size());

    // Transparency is flattened onto white; odd sizes pad by repetition.
    RgbaImage clear = solid(3, 5, {0, 0, 0, 0});
    auto white = encodeJpeg(clear, 90);
    ASSERT_TRUE(white.has_value());
    auto decoded = decodeJpeg(*white);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 3u);
    // The bottom-right pixel decodes to near white, 253 or more, which leaves room for JPEG
    // rounding.
    EXPECT_GE(decoded->pixel(2, 4)[0], 253);
    writeAll(dir + "/w.jpg", *white);
    EXPECT_EQ(run("djpeg -pnm -outfile " + dir + "/w.pnm " + dir + "/w.jpg"), 0);
}

} // namespace
} // namespace vesk
