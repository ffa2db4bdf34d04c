#include "image/image_fit.h"

#include "base/base64.h"
#include "image/jpeg_decoder.h"
#include "image/jpeg_encoder.h"
#include "image/png_decoder.h"
#include "image/png_encoder.h"

#include "image_test_util.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace imagetest;

std::string pngOf(const RgbaImage& img) {
    return encodePng(img).value();
}

TEST(ImageFit, TargetSizesKeepTheAspectRatio) {
    // The read tool's limits scaled down by ten (2000 -> 200) keep the arithmetic and the tests
    // quick: 4000 x 3000 -> 2000 x 1500 becomes 400 x 300 -> 200 x 150.
    struct Case {
        uint32_t w, h, ew, eh;
    };
    const Case cases[] = {{400, 300, 200, 150}, {100, 500, 40, 200}, {500, 1, 200, 1},
                          {201, 201, 200, 200}, {1, 300, 1, 200},    {300, 299, 200, 199}};
    ImageLimits limits;
    limits.maxWidth = limits.maxHeight = 200;
    for (const Case& c : cases) {
        // A flat picture stays small, so the first round fits.
        RgbaImage img;
        img.width = c.w;
        img.height = c.h;
        img.pixels.assign(size_t(c.w) * c.h * 4, 200);
        auto r = processImageAttachment(pngOf(img), "image/png", limits);
        ASSERT_TRUE(r.has_value()) << c.w << "x" << c.h;
        EXPECT_TRUE(r->resized);
        EXPECT_EQ(r->originalWidth, c.w);
        EXPECT_EQ(r->originalHeight, c.h);
        EXPECT_EQ(r->width, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(r->height, c.eh) << c.w << "x" << c.h;
    }
}

// A photo of twice the limits, with the read tool's limits scaled down by ten as above (a 12
// megapixel photo against the limits themselves took a minute under the sanitizers): its pixels
// are a hundredth, and so is the byte limit.
TEST(ImageFit, PhotoOfTwiceTheLimitsFitsThem) {
    std::string png = pngOf(syntheticPhoto(400, 300));
    ImageLimits limits;
    limits.maxWidth = limits.maxHeight = 200;
    limits.maxBytes = ImageLimits{}.maxBytes / 100;
    auto r = processImageAttachment(png, "image/png", limits);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->resized);
    EXPECT_EQ(r->width, 200u);
    EXPECT_EQ(r->height, 150u);
    EXPECT_LT(base64Length(r->data.size()), limits.maxBytes);
    auto decoded = r->mimeType == "image/png" ? decodePng(r->data) : decodeJpeg(r->data);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 200u);
}

TEST(ImageFit, UnchangedInputsAndKinds) {
    std::string jpeg = encodeJpeg(syntheticPhoto(150, 100), 90).value();
    for (const char* mime : {"image/jpeg", "image/jpg", "image/png", "application/octet-stream"}) {
        auto r = processImageAttachment(jpeg, mime, ImageLimits{});
        ASSERT_TRUE(r.has_value()) << mime;
        EXPECT_EQ(r->data, jpeg);
        EXPECT_EQ(r->mimeType, "image/jpeg");
        EXPECT_FALSE(r->resized);
        EXPECT_EQ(r->width, 150u);
        EXPECT_EQ(r->originalHeight, 100u);
    }
    std::string png = pngOf(syntheticPhoto(60, 40));
    EXPECT_EQ(processImageAttachment(png, "image/jpeg", {}).error(), Error::Corrupt);
    EXPECT_EQ(processImageAttachment(png, "", {}).value().mimeType, "image/png");
    EXPECT_EQ(processImageAttachment("GIF89a\x01\x00\x01\x00", "image/gif", {}).error(),
              Error::UnsupportedFormat);
    EXPECT_EQ(processImageAttachment("\xFF\xD8\xFF", "", {}).error(), Error::Corrupt);
    EXPECT_EQ(processImageAttachment(png.substr(0, 56), "image/png", {}).error(), Error::Corrupt);
    EXPECT_EQ(processImageAttachment("", "image/png", {}).error(), Error::Corrupt);

    // noResize: a big picture comes back as it is; a damaged one still fails.
    std::string big = pngOf(syntheticPhoto(2500, 300));
    ImageLimits off;
    off.noResize = true;
    auto same = processImageAttachment(big, "image/png", off);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->data, big);
    EXPECT_FALSE(same->resized);
    std::string damaged = big;
    damaged[100] = char(damaged[100] ^ 0x40);
    EXPECT_EQ(processImageAttachment(damaged, "image/png", off).error(), Error::Corrupt);
}

TEST(ImageFit, Base64LengthEqualToTheLimitIsReencoded) {
    std::string png = pngOf(syntheticPhoto(120, 80));
    ImageLimits limits;
    limits.maxBytes = base64Length(png.size());
    auto r = processImageAttachment(png, "image/png", limits);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->resized);
    EXPECT_EQ(r->width, 120u);
    EXPECT_EQ(r->height, 80u);
    EXPECT_EQ(r->originalWidth, 120u);
    EXPECT_LT(base64Length(r->data.size()), limits.maxBytes);
}

uint8_t firstLumaQuant(const std::string& jpeg) {
    size_t dqt = jpeg.find("\xFF\xDB\x00\x84");
    return dqt == std::string::npos ? 0 : uint8_t(jpeg[dqt + 5]);
}

TEST(ImageFit, SmallestCandidateWinsAcrossTheQualityList) {
    // Noise never compresses well: the lowest quality in the list gives the smallest file.
    std::string png = pngOf(noise(64, 48));
    ImageLimits limits;
    limits.maxBytes = base64Length(png.size()); // forces re-encoding at the same size
    auto r = processImageAttachment(png, "image/png", limits);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->mimeType, "image/jpeg");
    EXPECT_EQ(firstLumaQuant(r->data), 20); // quality 40: scale 125

    limits.jpegQuality = 30; // first in the list, and the lowest
    r = processImageAttachment(png, "image/png", limits);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(firstLumaQuant(r->data), 27); // quality 30: scale 166

    // A flat picture: PNG is far smaller than any JPEG.
    RgbaImage flat;
    flat.width = 300;
    flat.height = 200;
    flat.pixels.assign(300 * 200 * 4, 255);
    limits = {};
    limits.maxWidth = 150;
    r = processImageAttachment(pngOf(flat), "image/png", limits);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->mimeType, "image/png");
    EXPECT_EQ(r->width, 150u);
    EXPECT_EQ(r->height, 100u);
}

// The winner of one round, made the plain way: PNG, then each quality, smallest base64 length,
// the earlier candidate on a tie.
std::pair<std::string, std::string> plainWinner(const RgbaImage& img) {
    std::string best = encodePng(img).value();
    std::string mime = "image/png";
    for (uint8_t q : {80, 85, 70, 55, 40}) {
        std::string jpeg = encodeJpeg(img, q).value();
        if (base64Length(jpeg.size()) < base64Length(best.size())) {
            best = jpeg;
            mime = "image/jpeg";
        }
    }
    return {mime, best};
}

TEST(ImageFit, RoundPicksWhatThePlainOrderPicks) {
    // Pictures where PNG wins by far, loses by far, and comes close to the best JPEG.
    RgbaImage stripes = syntheticPhoto(40, 30, 4);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            stripes.pixel(x, y)[1] = uint8_t((x / 4) % 2 ? 255 : 0);
    RgbaImage flat;
    flat.width = 9;
    flat.height = 5;
    flat.pixels.assign(9 * 5 * 4, 77);
    for (const RgbaImage& img : {syntheticPhoto(120, 90, 1), noise(33, 17), flat, noise(1, 1),
                                 noise(8, 8, 9), stripes, syntheticPhoto(24, 24, 7)}) {
        // Bytes after IEND are ignored by the decoder; they make the input too long to be kept,
        // so it is re-encoded at its own size, and every candidate is short enough.
        std::string input = pngOf(img) + std::string(4096, '\0');
        ImageLimits limits;
        limits.maxBytes = base64Length(input.size());
        auto r = processImageAttachment(input, "image/png", limits);
        auto [mime, bytes] = plainWinner(img);
        ASSERT_TRUE(r.has_value()) << img.width << "x" << img.height;
        EXPECT_EQ(r->mimeType, mime) << img.width << "x" << img.height;
        EXPECT_EQ(r->data, bytes) << img.width << "x" << img.height;
    }
}

TEST(ImageFit, ShrinkLoopAndTooLarge) {
    std::string png = pngOf(noise(100, 100, 3));
    ImageLimits limits;
    limits.maxBytes = 3000;
    auto r = processImageAttachment(png, "image/png", limits);
    ASSERT_TRUE(r.has_value());
    // 100 -> 75 -> 56 -> 42 -> 31 -> ...
    const uint32_t chain[] = {100, 75, 56, 42, 31, 23, 17, 12, 9, 6, 4, 3, 2, 1};
    EXPECT_NE(std::find(std::begin(chain), std::end(chain), r->width), std::end(chain));
    EXPECT_EQ(r->width, r->height);
    EXPECT_LT(r->width, 100u);
    EXPECT_LT(base64Length(r->data.size()), 3000u);

    limits.maxBytes = 10;
    EXPECT_EQ(processImageAttachment(png, "image/png", limits).error(), Error::TooLarge);

    // 3 x 1: 3x1, 2x1, 1x1, then TooLarge.
    RgbaImage tiny = noise(3, 1);
    EXPECT_EQ(processImageAttachment(pngOf(tiny), "image/png", limits).error(), Error::TooLarge);
}

// Above the pixel budget a picture is TooLarge before any of its pixels are decoded, noResize or
// not, and whatever its data holds.
TEST(ImageFit, PixelBudget) {
    const std::string png = pngOf(syntheticPhoto(60, 40));
    const std::string jpeg = encodeJpeg(syntheticPhoto(60, 40), 80).value();
    for (bool noResize : {false, true}) {
        ImageLimits limits;
        limits.noResize = noResize;
        limits.maxWidth = 30;
        // Files of a few hundred bytes declaring 32768 x 32768 pixels, which before the budget
        // took tens of seconds and gigabytes to decode.
        EXPECT_EQ(processImageAttachment(emptyScanJpeg(32768, 32768), "image/jpeg", limits).error(),
                  Error::TooLarge);
        EXPECT_EQ(processImageAttachment(truncatedPng(32768, 32768), "image/png", limits).error(),
                  Error::TooLarge);
        for (const std::string& file : {png, jpeg}) {
            limits.maxPixels = 60 * 40;
            EXPECT_TRUE(processImageAttachment(file, "", limits).has_value());
            limits.maxPixels = 60 * 40 - 1;
            EXPECT_EQ(processImageAttachment(file, "", limits).error(), Error::TooLarge);
        }
    }
}

} // namespace
} // namespace vesk
