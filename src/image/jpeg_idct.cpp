#include "image/jpeg_idct.h"

#include <cmath>

namespace vesk {

namespace {

// The separable 8-point inverse DCT in single precision, factored as Arai, Agui and Nakajima's
// flow graph: the same transform as the cosine sums (to within float rounding) for about a fifth
// of the multiplications. Its per-coefficient scale factors are folded into the dequantisation
// (see DequantScale). T is float or a vector of four floats: four transforms at once, each lane
// computed with exactly the operations of the scalar form.
template <class T> inline void idct1d(const T* in, T* out) {
    T tmp0 = in[0], tmp1 = in[2], tmp2 = in[4], tmp3 = in[6];
    T tmp10 = tmp0 + tmp2, tmp11 = tmp0 - tmp2;
    T tmp13 = tmp1 + tmp3, tmp12 = (tmp1 - tmp3) * 1.414213562f - tmp13;
    tmp0 = tmp10 + tmp13;
    tmp3 = tmp10 - tmp13;
    tmp1 = tmp11 + tmp12;
    tmp2 = tmp11 - tmp12;
    T tmp4 = in[1], tmp5 = in[3], tmp6 = in[5], tmp7 = in[7];
    T z13 = tmp6 + tmp5, z10 = tmp6 - tmp5, z11 = tmp4 + tmp7, z12 = tmp4 - tmp7;
    tmp7 = z11 + z13;
    tmp11 = (z11 - z13) * 1.414213562f;
    T z5 = (z10 + z12) * 1.847759065f;
    tmp10 = 1.082392200f * z12 - z5;
    tmp12 = -2.613125930f * z10 + z5;
    tmp6 = tmp12 - tmp7;
    tmp5 = tmp11 - tmp6;
    tmp4 = tmp10 + tmp5;
    out[0] = tmp0 + tmp7;
    out[7] = tmp0 - tmp7;
    out[1] = tmp1 + tmp6;
    out[6] = tmp1 - tmp6;
    out[2] = tmp2 + tmp5;
    out[5] = tmp2 - tmp5;
    out[4] = tmp3 + tmp4;
    out[3] = tmp3 - tmp4;
}

// f[n] * quantiser[n] turns a coefficient at natural index n into the input jpegIdct8x8 expects:
// the flow graph's scale factors and the 1/8 of the two one-dimensional passes.
struct DequantScale {
    float f[64];
    DequantScale() {
        double aan[8];
        for (int k = 0; k < 8; ++k)
            aan[k] = k == 0 ? 1.0 : std::cos(k * M_PI / 16) * std::sqrt(2.0);
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
                f[v * 8 + u] = float(aan[u] * aan[v] / 8);
    }
};
// Built on first use rather than by a static initialiser: start-up should not pay for image code.
const DequantScale& dequantScale() {
    static const DequantScale scale;
    return scale;
}

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

inline void transpose4(Float4& a, Float4& b, Float4& c, Float4& d) {
    const Float4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const Float4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Float4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Float4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// storeSample on four values: v + 128, then 0 at or below 0, 255 at or above 255, else
// truncate(v + 0.5). Clamping to [-1, 256] first keeps the conversion to integers in range and
// changes no result.
inline void storeSamples(Float4 v, uint8_t* out) {
    Float4 t = v + 128.0f;
    t = t < -1.0f ? Float4{} - 1.0f : t;
    t = t > 256.0f ? Float4{} + 256.0f : t;
    Int4 i = __builtin_convertvector(t + 0.5f, Int4);
    i = i < 0 ? Int4{} : i;
    i = i > 255 ? Int4{} + 255 : i;
    out[0] = uint8_t(i[0]);
    out[1] = uint8_t(i[1]);
    out[2] = uint8_t(i[2]);
    out[3] = uint8_t(i[3]);
}

} // namespace

// `block` holds scaled, dequantised coefficients, transposed (block[u * 8 + v] is the
// coefficient of column frequency u in row v); rows first, then columns, four at a time. A row
// whose AC coefficients are all zero comes out as its DC value, as a special case would give it
// (up to the sign of a zero, which no sum here can see).
void jpegIdct8x8(const float* block, uint8_t* out, size_t stride) {
    Float4 columns[2][8]; // columns[h][v]: row v, columns 4h .. 4h + 3, after the row pass
    for (int g = 0; g < 2; ++g) {
        Float4 in[8], o[8];
        for (int u = 0; u < 8; ++u)
            __builtin_memcpy(&in[u], block + u * 8 + 4 * g, sizeof(Float4));
        idct1d(in, o); // o[x]: column x of rows 4g .. 4g + 3
        transpose4(o[0], o[1], o[2], o[3]);
        transpose4(o[4], o[5], o[6], o[7]);
        for (int j = 0; j < 4; ++j) {
            columns[0][4 * g + j] = o[j];
            columns[1][4 * g + j] = o[4 + j];
        }
    }
    for (int h = 0; h < 2; ++h) {
        Float4 res[8];
        idct1d(columns[h], res);
        for (int y = 0; y < 8; ++y)
            storeSamples(res[y], out + y * stride + 4 * h);
    }
}

void jpegDequantTable(const uint16_t quant[64], float out[64]) {
    const DequantScale& scale = dequantScale();
    for (int n = 0; n < 64; ++n)
        out[n] = float(quant[n]) * scale.f[n];
}

} // namespace vesk
