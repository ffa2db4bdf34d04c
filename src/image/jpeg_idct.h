// The inverse DCT of the JPEG decoder: one 8x8 block of dequantised coefficients to samples, in
// single precision, with the transform's scale factors folded into the dequantisation.
// A piece of the JPEG decoder, private to the image module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk {

// The block jpegIdct8x8 reads holds its coefficients transposed: kJpegTransposed[n] is where the
// coefficient at natural (row-major) index n goes. A compile-time table: start-up pays nothing.
inline constexpr std::array<uint8_t, 64> kJpegTransposed = [] {
    std::array<uint8_t, 64> at{};
    for (int n = 0; n < 64; ++n)
        at[size_t(n)] = uint8_t((n % 8) * 8 + n / 8);
    return at;
}();

// out[n] = quant[n] times the transform's scale for natural index n: a coefficient times out[n],
// stored at kJpegTransposed[n], is what jpegIdct8x8 expects.
void jpegDequantTable(const uint16_t quant[64], float out[64]);

// Transforms `block` (64 floats laid out as above) and stores the 8x8 samples, each + 128,
// rounded and clamped to 0..255, at `out` with `stride` bytes between rows.
void jpegIdct8x8(const float* block, uint8_t* out, size_t stride);

} // namespace vesk
