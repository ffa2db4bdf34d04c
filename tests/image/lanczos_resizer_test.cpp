/*
 * Checks the Lanczos-3 resizer from its weight tables up to whole images. computeLanczos3Weights
 * is probed directly for tap counts, source indices and weight sums. resizeLanczos3 is then run on
 * synthetic and hand-built images to check alpha, colour means, transparency and a near-identity
 * copy. The last test runs each size case through both resizeLanczos3 and resizeLanczos3Consuming
 * on the same source, so the consuming path is checked pixel for pixel against the copying one.
 */
#include "image/lanczos_resizer.h"

#include "image_test_util.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Lanczos3, WeightsOfHalvingAndOfAFullCollapse) {
    // Halving 4 source pixels to 2: each output must take taps from all four source pixels, 0 to 3
    // in order, starting at its own first offset into the shared index and weight arrays.
    auto w = computeLanczos3Weights(4, 2);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->maxTaps, 14u);
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(w->count[i], 4u);
        float sum = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(w->index[w->first[i] + k], k);
            sum += w->weight[w->first[i] + k];
        }
        // The weights must sum to 1, which is what keeps a flat area flat after resizing.
        EXPECT_NEAR(sum, 1.0f, 1e-6);
    }

    auto all = computeLanczos3Weights(2000, 1);
    ASSERT_TRUE(all.has_value());
    // Collapsing 2000 pixels to one gives a single output pixel whose taps number more than 255.
    EXPECT_GT(all->count[0], 255u);
}

TEST(Lanczos3, OpaqueStaysOpaqueAndMeansArePreserved) {
    RgbaImage src = imagetest::syntheticPhoto(200, 120);
    auto half = resizeLanczos3(src, 100, 60);
    ASSERT_TRUE(half.has_value());
    // Alpha sits at every fourth byte, starting at index 3.
    for (size_t i = 3; i < half->pixels.size(); i += 4)
        ASSERT_EQ(half->pixels[i], 255);

    // 2000 -> 1 in one direction: the weighted mean of a row of constant colour is that colour.
    RgbaImage row;
    row.width = 2000;
    row.height = 1;
    for (uint32_t x = 0; x < 2000; ++x)
        row.pixels.insert(row.pixels.end(), {90, 180, 30, 255});
    auto dot = resizeLanczos3(row, 1, 1);
    ASSERT_TRUE(dot.has_value());
    EXPECT_NEAR(dot->pixels[0], 90, 1);
    EXPECT_NEAR(dot->pixels[1], 180, 1);
    EXPECT_NEAR(dot->pixels[2], 30, 1);

    // Same size: a copy up to rounding.
    auto same = resizeLanczos3(src, 200, 120);
    ASSERT_TRUE(same.has_value());
    auto d = imagetest::compare(*same, src);
    EXPECT_LE(d.max, 1);
}

TEST(Lanczos3, TransparentNeighboursDoNotBleed) {
    RgbaImage img;
    img.width = 8;
    img.height = 1;
    for (uint32_t x = 0; x < 8; ++x) {
        if (x < 4)
            img.pixels.insert(img.pixels.end(), {255, 0, 0, 255});
        else
            img.pixels.insert(img.pixels.end(), {255, 255, 255, 0});
    }
    // Four opaque red pixels sit next to four clear white ones. After halving, each output pixel
    // must be either fully clear with zero colour, or red with no white mixed in.
    auto out = resizeLanczos3(img, 4, 1);
    ASSERT_TRUE(out.has_value());
    for (uint32_t x = 0; x < 4; ++x) {
        const uint8_t* p = out->pixel(x, 0);
        if (p[3] == 0) {
            EXPECT_EQ(p[0] + p[1] + p[2], 0);
            continue;
        }
        EXPECT_GE(p[0], 250) << x;
        EXPECT_LE(p[1], 3) << x; // never pink
        EXPECT_LE(p[2], 3) << x;
    }
    RgbaImage clear = img;
    for (size_t i = 3; i < clear.pixels.size(); i += 4)
        clear.pixels[i] = 0;
    // With every alpha zero, the colour bytes must come out zero too, not the red or white stored
    // under them.
    auto none = resizeLanczos3(clear, 3, 1);
    ASSERT_TRUE(none.has_value());
    for (uint8_t b : none->pixels)
        EXPECT_EQ(b, 0);
}

// Giving the source back row by row must not change a pixel; a row given back too early reads
// as zeros here (and is reported under AddressSanitizer), so any slip shows.
TEST(Lanczos3, ConsumingTheSourceGivesTheSamePixels) {
    struct Case {
        uint32_t w, h, newW, newH;
    } cases[] = {
        {640, 1200, 300, 563}, {1200, 900, 900, 675}, {333, 2100, 333, 17},
        {40, 30, 120, 90},     {700, 1, 10, 1},       {5, 1400, 5, 1400},
    };
    // The cases cover downscaling both ways, upscaling, a single row and an unchanged size.
    for (const auto& c : cases) {
        RgbaImage src = imagetest::syntheticPhoto(c.w, c.h);
        auto kept = resizeLanczos3(src, c.newW, c.newH);
        ASSERT_TRUE(kept.has_value());
        auto consumed = resizeLanczos3Consuming(src, c.newW, c.newH);
        ASSERT_TRUE(consumed.has_value());
        // The consuming call leaves the source's pixel vector empty.
        EXPECT_TRUE(src.pixels.empty());
        EXPECT_TRUE(consumed->pixels == kept->pixels)
            << c.w << "x" << c.h << " -> " << c.newW << "x" << c.newH;
    }
}

} // namespace
} // namespace vesk
