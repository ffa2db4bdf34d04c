#include "image/jpeg_decoder.h"

#include "image_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace vesk {
namespace {

using namespace imagetest;

struct ReferenceCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    const char* cjpegOptions;
    const char* jpegtranOptions; // applied after cjpeg when not empty
    bool grey;
};

// Encodes a synthetic picture with the reference tools and checks that our decoder agrees with
// the reference decoder's output.
class ReferenceDecode : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceDecode, AgreesWithDjpeg) {
    const ReferenceCase& c = GetParam();
    std::string dir = scratchDir(std::string("ref-") + c.name);
    writePnm(dir + "/in.pnm", syntheticPhoto(c.width, c.height), c.grey);
    ASSERT_EQ(run("cjpeg " + std::string(c.cjpegOptions) + " -outfile " + dir + "/a.jpg " + dir +
                  "/in.pnm"),
              0);
    std::string file = dir + "/a.jpg";
    if (*c.jpegtranOptions) {
        ASSERT_EQ(run("jpegtran " + std::string(c.jpegtranOptions) + " -outfile " + dir +
                      "/b.jpg " + file),
                  0);
        file = dir + "/b.jpg";
    }
    ASSERT_EQ(run("djpeg -pnm -outfile " + dir + "/ref.pnm " + file), 0);
    RgbaImage reference = readPnm(dir + "/ref.pnm");
    ASSERT_EQ(reference.width, c.width);

    auto decoded = decodeJpeg(readAll(file));
    ASSERT_TRUE(decoded.has_value()) << errorName(decoded.error());
    Difference d = compare(*decoded, reference);
    ASSERT_TRUE(d.sameSize);
    EXPECT_TRUE(d.opaque);
    EXPECT_LT(d.mean, 1.0);
    EXPECT_LT(d.max, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, ReferenceDecode,
    ::testing::Values(ReferenceCase{"s444", 37, 29, "-sample 1x1 -quality 90", "", false},
                      ReferenceCase{"s422", 45, 31, "-sample 2x1", "", false},
                      ReferenceCase{"s420", 33, 17, "-sample 2x2", "", false},
                      ReferenceCase{"s420big", 101, 75, "-sample 2x2 -quality 95", "", false},
                      ReferenceCase{"s440", 35, 27, "-sample 1x2", "", false},
                      ReferenceCase{"prog1000", 1000, 41, "-progressive", "", false},
                      ReferenceCase{"prog1001", 1001, 43, "-progressive", "", false},
                      ReferenceCase{"prog1009", 1009, 25, "-progressive -sample 2x2", "", false},
                      ReferenceCase{"progtran", 1001, 35, "-sample 2x2", "-progressive", false},
                      ReferenceCase{"restartRows", 77, 53, "-restart 1", "", false},
                      ReferenceCase{"restartBlocks", 61, 45, "-restart 3B", "", false},
                      ReferenceCase{"progRestart", 1000, 33, "", "-progressive -restart 2B", false},
                      ReferenceCase{"grey", 41, 23, "-grayscale", "", true},
                      ReferenceCase{"greyProg", 57, 39, "-grayscale -progressive", "", true},
                      ReferenceCase{"greySampled", 37, 21, "-grayscale -sample 2x2", "", true},
                      ReferenceCase{"greySampledProg", 37, 21,
                                    "-grayscale -sample 2x2 -progressive", "", true},
                      ReferenceCase{"adobeRgb", 29, 31, "-rgb", "", false},
                      ReferenceCase{"adobeRgbProg", 29, 31, "-rgb -progressive", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

std::string referenceFile(const std::string& name, const char* options, uint32_t w = 48,
                          uint32_t h = 40) {
    std::string dir = scratchDir(name);
    writePnm(dir + "/in.pnm", syntheticPhoto(w, h));
    EXPECT_EQ(
        run(std::string("cjpeg ") + options + " -outfile " + dir + "/a.jpg " + dir + "/in.pnm"), 0);
    return readAll(dir + "/a.jpg");
}

size_t findMarker(const std::string& file, uint8_t marker) {
    for (size_t i = 2; i + 1 < file.size(); ++i)
        if (uint8_t(file[i]) == 0xFF && uint8_t(file[i + 1]) == marker)
            return i;
    return std::string::npos;
}

TEST(JpegDecoder, ToleratesMissingEoiGarbageAndAnyRestartNumber) {
    std::string file = referenceFile("tolerate", "-restart 1");
    auto expected = decodeJpeg(file);
    ASSERT_TRUE(expected.has_value());
    // The damaged variants below must match this decoding, which agrees with the reference.
    std::string dir = scratchPath("tolerate");
    ASSERT_EQ(run("djpeg -pnm -outfile " + dir + "/ref.pnm " + dir + "/a.jpg"), 0);
    Difference ref = compare(*expected, readPnm(dir + "/ref.pnm"));
    ASSERT_TRUE(ref.sameSize);
    EXPECT_LT(ref.mean, 1.0);
    EXPECT_LT(ref.max, 8);

    std::string noEoi = file.substr(0, file.size() - 2);
    auto a = decodeJpeg(noEoi);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->pixels, expected->pixels);

    // Garbage and fill bytes between two segments.
    size_t dqt = findMarker(file, 0xDB);
    ASSERT_NE(dqt, std::string::npos);
    std::string garbage = file;
    garbage.insert(dqt, std::string("\x12\x34junk\x00\xFF\xFF", 9));
    auto b = decodeJpeg(garbage);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->pixels, expected->pixels);

    // RST5 where RST0 was due.
    size_t rst = findMarker(file, 0xD0);
    ASSERT_NE(rst, std::string::npos);
    std::string renumbered = file;
    renumbered[rst + 1] = char(0xD5);
    auto c = decodeJpeg(renumbered);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->pixels, expected->pixels);

    // APP1 and APP2 segments (orientation, colour profile) change nothing.
    std::string withApps = file;
    withApps.insert(2, std::string("\xFF\xE1\x00\x08"
                                   "Exif\x00\x00"
                                   "\xFF\xE2\x00\x04\x01\x02",
                                   16));
    auto e = decodeJpeg(withApps);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->pixels, expected->pixels);
}

TEST(JpegDecoder, HandMadeColourModels) {
    // Four blocks: C, M, Y, K sample values per block.
    FlatJpeg cmyk;
    cmyk.width = 32;
    cmyk.height = 8;
    cmyk.blockValues = {
        {255, 0, 200, 255}, {255, 255, 100, 128}, {255, 255, 50, 0}, {255, 255, 255, 0}};
    cmyk.adobeTransform = 0;
    auto img = decodeJpeg(buildFlatJpeg(cmyk));
    ASSERT_TRUE(img.has_value()) << errorName(img.error());
    auto at = [&](uint32_t x) {
        return img->pixel(x, 3);
    };
    EXPECT_EQ(at(0)[0], 255);
    EXPECT_EQ(at(0)[1], 255);
    EXPECT_EQ(at(8)[0], 0);
    EXPECT_EQ(at(8)[1], 255);
    EXPECT_EQ(at(16)[0], 200);
    EXPECT_EQ(at(16)[1], 100);
    EXPECT_EQ(at(16)[2], 50);
    // K = 0 is black whatever the other inks.
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(at(24)[ch], 0);
    EXPECT_EQ(at(24)[3], 255);

    // The reference decoder agrees on the CMYK file.
    std::string dir = scratchDir("cmyk");
    writeAll(dir + "/c.jpg", buildFlatJpeg(cmyk));
    ASSERT_EQ(run("djpeg -pnm -outfile " + dir + "/c.pnm " + dir + "/c.jpg"), 0);
    RgbaImage ref = readPnm(dir + "/c.pnm");
    Difference d = compare(*img, ref);
    EXPECT_TRUE(d.sameSize);
    EXPECT_LT(d.max, 2);

    // YCCK: the first three components go through YCbCr first and give the inverted inks. Y 200,
    // Cb = Cr = 128 is grey 200, so each ink is 55, then scaled by K = 255.
    FlatJpeg ycck;
    ycck.blockValues = {{200}, {128}, {128}, {255}};
    ycck.adobeTransform = 2;
    auto y = decodeJpeg(buildFlatJpeg(ycck));
    ASSERT_TRUE(y.has_value());
    EXPECT_EQ(y->pixel(4, 4)[0], 55);
    EXPECT_EQ(y->pixel(4, 4)[2], 55);

    // Adobe transform 0 with three components: stored as RGB, no conversion.
    FlatJpeg rgb;
    rgb.blockValues = {{200}, {10}, {90}};
    rgb.adobeTransform = 0;
    auto r = decodeJpeg(buildFlatJpeg(rgb));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->pixel(0, 0)[0], 200);
    EXPECT_EQ(r->pixel(0, 0)[1], 10);
    EXPECT_EQ(r->pixel(0, 0)[2], 90);

    // Without the Adobe marker the same bytes are YCbCr.
    rgb.adobeTransform = -1;
    auto ycc = decodeJpeg(buildFlatJpeg(rgb));
    ASSERT_TRUE(ycc.has_value());
    EXPECT_NE(ycc->pixel(0, 0)[0], 200);

    FlatJpeg two;
    two.blockValues = {{1}, {2}};
    EXPECT_EQ(decodeJpeg(buildFlatJpeg(two)).error(), Error::Corrupt);
}

// CMYK files as other programs write them: YCCK by ImageMagick (the first three components
// hold the YCbCr of the inverted inks) and plain Adobe CMYK by Pillow, both of one picture of
// saturated patches. djpeg turns both into RGB with each ink times K.
class CmykFile : public ::testing::TestWithParam<const char*> {};

TEST_P(CmykFile, AgreesWithDjpeg) {
    const std::string file = std::string(VESK_SOURCE_DIR) + "/tests/image/files/" + GetParam();
    const std::string dir = scratchDir(std::string("cmyk-") + GetParam());
    ASSERT_EQ(run("djpeg -pnm -outfile " + dir + "/ref.pnm " + file), 0);
    RgbaImage reference = readPnm(dir + "/ref.pnm");
    auto decoded = decodeJpeg(readAll(file));
    ASSERT_TRUE(decoded.has_value()) << errorName(decoded.error());
    Difference d = compare(*decoded, reference);
    ASSERT_TRUE(d.sameSize);
    EXPECT_TRUE(d.opaque);
    EXPECT_LT(d.mean, 1.0);
    EXPECT_LT(d.max, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, CmykFile, ::testing::Values("ycck.jpg", "adobe_cmyk.jpg"), [](const auto& info) {
        return std::string(info.param).substr(0, std::string(info.param).find('.'));
    });

TEST(JpegDecoder, RejectsMalformedAndUnsupportedStructures) {
    std::string file = referenceFile("malformed", "-sample 1x1");
    size_t sof = findMarker(file, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    auto patched = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
        std::string f = file;
        for (uint8_t b : bytes)
            f[offset++] = char(b);
        return decodeJpeg(f);
    };
    EXPECT_EQ(patched(sof + 1, {0xC3}).error(), Error::UnsupportedFormat); // lossless
    EXPECT_EQ(patched(sof + 1, {0xC9}).error(), Error::UnsupportedFormat); // arithmetic
    EXPECT_EQ(patched(sof + 4, {12}).error(), Error::UnsupportedFormat);   // 12-bit
    EXPECT_EQ(patched(sof + 5, {0, 0}).error(), Error::Corrupt);           // height 0
    EXPECT_EQ(patched(sof + 7, {0x9C, 0x40}).error(), Error::TooLarge);    // width 40000
    EXPECT_EQ(patched(sof + 11, {0x15}).error(), Error::Corrupt);          // H = 1, V = 5
    EXPECT_EQ(decodeJpeg(file, 48 * 40 - 1).error(), Error::TooLarge);

    size_t sos = findMarker(file, 0xDA);
    EXPECT_EQ(patched(sos + 6, {0x50}).error(), Error::Corrupt); // Td 5
    EXPECT_EQ(patched(sos + 6, {0x04}).error(), Error::Corrupt); // Ta 4
    size_t dqt = findMarker(file, 0xDB);
    size_t dht = findMarker(file, 0xC4);
    ASSERT_NE(dqt, std::string::npos);
    ASSERT_NE(dht, std::string::npos);
    EXPECT_EQ(patched(dqt + 4, {0x04}).error(), Error::Corrupt); // quantisation slot 4
    EXPECT_EQ(patched(dqt + 4, {0x20}).error(), Error::Corrupt); // precision 2
    EXPECT_EQ(patched(dht + 4, {0x04}).error(), Error::Corrupt); // DC slot 4
    EXPECT_EQ(patched(dht + 4, {0x20}).error(), Error::Corrupt); // table class 2
    EXPECT_EQ(patched(sos + 5, {9}).error(), Error::Corrupt);    // unknown component

    FlatJpeg flat;
    flat.blockValues = {{100}};
    ASSERT_TRUE(decodeJpeg(buildFlatJpeg(flat)).has_value());
    flat.sofTq = 4;
    EXPECT_EQ(decodeJpeg(buildFlatJpeg(flat)).error(), Error::Corrupt);
    flat.sofTq = 0;
    flat.sosTd = 4;
    EXPECT_EQ(decodeJpeg(buildFlatJpeg(flat)).error(), Error::Corrupt);
    flat.sosTd = 0;
    // Three codes of length 1 cannot exist.
    flat.dcCounts = {3, 0, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(decodeJpeg(buildFlatJpeg(flat)).error(), Error::Corrupt);
    // Counts past 256 symbols.
    flat.dcCounts = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 2};
    EXPECT_EQ(decodeJpeg(buildFlatJpeg(flat)).error(), Error::Corrupt);

    EXPECT_EQ(decodeJpeg(std::string("\xFF\xD8\xFF\xD9", 4)).error(), Error::Corrupt);
    EXPECT_EQ(decodeJpeg(file.substr(0, sos)).error(), Error::Corrupt); // no scan
    EXPECT_EQ(decodeJpeg(file.substr(0, sos + 40)).error(), Error::Corrupt);
}

// Each scan passes over all the blocks of its components, even when it holds no data: a frame
// whose scans together pass over its blocks more than 64 times (progressive) or 4 times
// (sequential, where each pass also transforms the blocks) is TooLarge.
TEST(JpegDecoder, ScanWorkBudget) {
    struct Case {
        int scans;
        bool progressive;
        bool fits;
    };
    const Case cases[] = {{4, false, true},
                          {5, false, false},
                          {64, true, true},
                          {65, true, false},
                          {2000, true, false}};
    for (const Case& c : cases) {
        auto img = decodeJpeg(emptyScanJpeg(61, 40, c.scans, c.progressive));
        SCOPED_TRACE(std::to_string(c.scans) + (c.progressive ? " progressive" : " sequential"));
        if (c.fits) {
            ASSERT_TRUE(img.has_value()) << errorName(img.error());
            EXPECT_EQ(img->pixel(60, 39)[0], 128);
        } else {
            EXPECT_EQ(img.error(), Error::TooLarge);
        }
    }
}

// A factor that does not divide the largest one (2 of 3, 3 of 4) leaves that component's plane
// smaller than the image (23 wide, one 24-pixel MCU, a 16-sample plane); its edge is repeated
// rather than read past.
TEST(JpegDecoder, FractionalSamplingStaysInsideThePlanes) {
    std::string file = referenceFile("fractional", "-sample 1x1", 23, 17);
    size_t sof = findMarker(file, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    const std::array<uint8_t, 3> layouts[] = {
        {0x12, 0x13, 0x11}, {0x21, 0x31, 0x11}, {0x22, 0x32, 0x11}};
    for (const auto& layout : layouts) {
        std::string f = file;
        for (size_t i = 0; i < 3; ++i)
            f[sof + 11 + 3 * i] = char(layout[i]);
        auto img = decodeJpeg(f);
        ASSERT_TRUE(img.has_value()) << std::hex << int(layout[0]) << " " << int(layout[1]);
        EXPECT_EQ(img->width, 23u);
        EXPECT_EQ(img->height, 17u);
    }
}

// Every prefix and many random corruptions of real files must fail cleanly or decode; the
// sanitizers catch any read or write out of bounds.
TEST(JpegDecoder, SurvivesTruncationAndCorruption) {
    const std::string files[] = {
        referenceFile("robust-base", "-sample 2x2 -restart 1", 40, 24),
        referenceFile("robust-prog", "-progressive -sample 2x1", 40, 24),
        referenceFile("robust-grey", "-grayscale -progressive -sample 2x2", 27, 19),
    };
    std::mt19937 rng(7);
    for (const std::string& file : files) {
        for (size_t n = 0; n < file.size(); n += 3)
            (void)decodeJpeg(std::string_view(file).substr(0, n));
        for (int i = 0; i < 1500; ++i) {
            std::string f = file;
            int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits; ++e)
                f[rng() % f.size()] = char(rng());
            (void)decodeJpeg(f);
        }
    }
}

} // namespace
} // namespace vesk
