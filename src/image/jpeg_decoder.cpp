#include "image/jpeg_decoder.h"

#include "image/jpeg_tables.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace vesk {

namespace {

// How many times, on average, the scans of a frame may pass over each of its blocks. Real
// progressive files pass a dozen times at most, and only read codes on each pass; a sequential
// file passes once, transforming every block and making its pixels, which costs many times more.
constexpr uint64_t kProgressivePassesPerBlock = 64;
constexpr uint64_t kSequentialPassesPerBlock = 4;

struct JpegHuffmanTable {
    bool defined = false;
    int count = 0;
    std::array<uint8_t, 256> symbols{};
    // Look-ahead on the next 8 bits: code length (0 = not covered) and symbol.
    std::array<uint8_t, 256> lookLength{};
    std::array<uint8_t, 256> lookSymbol{};
    // For lengths 1..16: the largest code (-1 when none) and symbol index minus first code.
    std::array<int32_t, 17> maxCode{};
    std::array<int32_t, 17> valueOffset{};
};

struct JpegComponent {
    uint8_t id = 0;
    uint8_t h = 1;
    uint8_t v = 1;
    uint8_t tq = 0;
    uint8_t td = 0;
    uint8_t ta = 0;
    uint32_t prediction = 0; // wraps like the two's complement sum it is
    uint32_t eobRun = 0;
    uint32_t planeWidth = 0; // MCU-padded
    uint32_t planeHeight = 0;
    uint32_t ownBlocksWide = 0; // the component's own block grid, for non-interleaved scans
    uint32_t ownBlocksHigh = 0;
    // The sample plane is held as a ring of ringRows rows (plane row p in ring row p % ringRows):
    // three MCU rows, or the whole plane when its rows cannot be turned into image rows one MCU
    // row at a time (see allocateBuffers).
    LargeVector<uint8_t> plane;
    uint32_t ringRows = 0;
    uint32_t decodedRows = 0;          // plane rows complete so far in the current pass
    LargeVector<int16_t> coefficients; // progressive: 64 per block, zigzag order
    float dequant[64] = {};            // the quantiser times the IDCT's scale, natural order

    uint32_t blocksWide() const { return planeWidth / 8; }
    uint32_t blocksHigh() const { return planeHeight / 8; }
    uint8_t* planeRow(uint32_t p) { return plane.data() + size_t(p % ringRows) * planeWidth; }
    const uint8_t* planeRow(uint32_t p) const {
        return plane.data() + size_t(p % ringRows) * planeWidth;
    }
};

uint16_t readBe16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

// The separable 8-point inverse DCT in single precision, factored as Arai, Agui and Nakajima's
// flow graph: the same transform as the cosine sums (to within float rounding) for about a fifth
// of the multiplications. Its per-coefficient scale factors are folded into the dequantisation
// (see dequantScale). T is float or a vector of four floats: four transforms at once, each lane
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

// dequantScale[n] * quantiser[n] turns a coefficient at natural index n into the input idct8x8
// expects: the flow graph's scale factors and the 1/8 of the two one-dimensional passes.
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

// The block's coefficients are stored transposed: kTransposed[n] is where natural index n goes.
// A compile-time table: start-up pays nothing for it.
constexpr std::array<uint8_t, 64> kTransposed = [] {
    std::array<uint8_t, 64> at{};
    for (int n = 0; n < 64; ++n)
        at[size_t(n)] = uint8_t((n % 8) * 8 + n / 8);
    return at;
}();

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

// `block` holds scaled, dequantised coefficients, transposed (block[u * 8 + v] is the
// coefficient of column frequency u in row v); rows first, then columns, four at a time. A row
// whose AC coefficients are all zero comes out as its DC value, as a special case would give it
// (up to the sign of a zero, which no sum here can see).
void idct8x8(const float* block, uint8_t* out, size_t stride) {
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

uint8_t clampByte(int v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Produces one full-resolution row of a component: straight from the plane, or with the
// triangular ("fancy") upsampling filter: horizontally first, then vertically. Horizontally
// upsampled plane rows are cached, since each serves several output rows.
class RowSource {
public:
    RowSource(const JpegComponent& c, int hmax, int vmax, uint32_t width)
        : c_(c), hf_(uint32_t(hmax / c.h)), vf_(uint32_t(vmax / c.v)), width_(width),
          direct_(hf_ == 1 && vf_ == 1 && c.planeWidth >= width) {
        if (direct_)
            return;
        row_.resize(width);
        for (auto& slot : cache_)
            slot.data.resize(width);
        if (hf_ <= 2)
            return;
        nearX_.resize(width);
        farX_.resize(width);
        const uint32_t last = c.planeWidth - 1;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t sx = std::min(x / hf_, last);
            nearX_[x] = sx;
            farX_[x] = x % hf_ == 1 ? std::min(sx + 1, last) : (sx > 0 ? sx - 1 : 0);
        }
    }

    // The last plane row that row(y) reads: a row is ready once that plane row is decoded.
    uint32_t lastPlaneRowFor(uint32_t y) const {
        const uint32_t lastRow = c_.planeHeight - 1;
        const uint32_t sy = std::min(y / vf_, lastRow);
        return vf_ == 1 ? sy : std::min(sy + 1, lastRow);
    }

    const uint8_t* row(uint32_t y) {
        const uint32_t lastRow = c_.planeHeight - 1;
        if (direct_)
            return c_.planeRow(std::min(y, lastRow));
        const uint32_t sy = std::min(y / vf_, lastRow);
        const uint8_t* nearRow = horizontal(sy);
        if (vf_ == 1)
            return nearRow;
        const uint32_t fy = y % vf_ == 1 ? std::min(sy + 1, lastRow) : (sy > 0 ? sy - 1 : 0);
        const uint8_t* farRow = horizontal(fy);
        nearRow = horizontal(sy); // the far row may have taken the near row's slot
        // Local pointers let the loop vectorise (a store through row_ could alias row_ itself).
        uint8_t* dst = row_.data();
        const uint32_t width = width_;
        for (uint32_t x = 0; x < width; ++x)
            dst[x] = uint8_t((3u * nearRow[x] + farRow[x] + 2) >> 2);
        return dst;
    }

private:
    struct Slot {
        uint32_t planeRow = UINT32_MAX;
        uint64_t used = 0;
        std::vector<uint8_t> data;
    };

    const uint8_t* horizontal(uint32_t planeRow) {
        Slot* slot = &cache_[0];
        for (auto& s : cache_) {
            if (s.planeRow == planeRow) {
                s.used = ++clock_;
                return s.data.data();
            }
            if (s.used < slot->used)
                slot = &s;
        }
        slot->planeRow = planeRow;
        slot->used = ++clock_;
        const uint8_t* in = c_.planeRow(planeRow);
        uint8_t* out = slot->data.data();
        if (hf_ == 1) {
            // A sampling factor that does not divide the largest one (2 of 3, 3 of 4) makes a
            // plane narrower than the image: its last sample is repeated.
            const uint32_t n = std::min(width_, c_.planeWidth);
            std::memcpy(out, in, n);
            std::memset(out + n, in[n - 1], width_ - n);
        } else if (hf_ == 2) {
            // x = 2i takes its left neighbour, x = 2i + 1 its right one (clamped at the edges).
            const uint32_t last = c_.planeWidth - 1;
            const uint32_t pairs = width_ / 2;
            if (pairs > 0) {
                out[0] = in[0];
                out[1] = uint8_t((3u * in[0] + in[std::min(1u, last)] + 2) >> 2);
            }
            // The interior: both neighbours exist.
            const uint32_t interior = std::min(pairs, last);
            for (uint32_t i = 1; i < interior; ++i) {
                const unsigned near3 = 3u * in[i];
                out[2 * i] = uint8_t((near3 + in[i - 1] + 2) >> 2);
                out[2 * i + 1] = uint8_t((near3 + in[i + 1] + 2) >> 2);
            }
            for (uint32_t x = std::max(2u, 2 * interior); x < width_; ++x) {
                uint32_t i = x >> 1;
                uint32_t far = (x & 1) ? std::min(i + 1, last) : (i > 0 ? i - 1 : 0);
                out[x] = uint8_t((3u * in[i] + in[far] + 2) >> 2);
            }
            if (width_ == 1)
                out[0] = in[0];
        } else {
            for (uint32_t x = 0; x < width_; ++x)
                out[x] = uint8_t((3u * in[nearX_[x]] + in[farX_[x]] + 2) >> 2);
        }
        return out;
    }

    const JpegComponent& c_;
    uint32_t hf_;
    uint32_t vf_;
    uint32_t width_;
    // Rows are read straight from the plane (no resampling, plane at least as wide as the image;
    // rows past a short plane's end repeat its last row).
    bool direct_;
    std::vector<uint8_t> row_;
    std::vector<uint32_t> nearX_;
    std::vector<uint32_t> farX_;
    Slot cache_[3];
    uint64_t clock_ = 0;
};

// The fixed-point YCbCr terms, tabulated per chroma value (same results as computing them).
struct YccTables {
    int crR[256], cbB[256], crG[256], cbG[256];
    YccTables() {
        for (int i = 0; i < 256; ++i) {
            int c = i - 128;
            crR[i] = (91881 * c) >> 16;
            cbB[i] = (116130 * c) >> 16;
            crG[i] = 46802 * c;
            cbG[i] = 22554 * c;
        }
    }
};
const YccTables& yccTables() {
    static const YccTables tables;
    return tables;
}

class JpegDecoder {
public:
    JpegDecoder(std::string_view bytes, uint64_t maxPixels)
        : data_(reinterpret_cast<const uint8_t*>(bytes.data())), size_(bytes.size()),
          maxPixels_(maxPixels) {}

    Result<RgbaImage> decode();

private:
    const uint8_t* data_;
    size_t size_;
    uint64_t maxPixels_;
    size_t pos_ = 2;

    std::array<JpegHuffmanTable, 4> dc_;
    std::array<JpegHuffmanTable, 4> ac_;
    uint16_t quant_[4][64] = {}; // natural order

    bool frameSeen_ = false;
    bool progressive_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    int nf_ = 0;
    int hmax_ = 1;
    int vmax_ = 1;
    uint32_t mcuCols_ = 0;
    uint32_t mcuRows_ = 0;
    std::array<JpegComponent, 4> comp_;
    uint16_t restartInterval_ = 0;
    bool adobe_ = false;
    uint8_t adobeTransform_ = 0;
    bool scanDecoded_ = false;
    // Blocks the remaining scans may still decode (see kProgressivePassesPerBlock).
    uint64_t blockBudget_ = 0;

    // Bit reader.
    uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
    bool markerMet_ = false;

    Error error_ = Error::Corrupt;

    // The image being made and the rows that feed it.
    RgbaImage image_;
    std::vector<RowSource> sources_;
    uint32_t nextRow_ = 0;

    bool fail(Error e) {
        error_ = e;
        return false;
    }

    bool readFrame(const uint8_t* seg, size_t len, uint8_t marker);
    bool readDqt(const uint8_t* seg, size_t len);
    bool readDht(const uint8_t* seg, size_t len);
    bool readSos(const uint8_t* seg, size_t len);
    bool chargeScan(int ns, const int* scanComps);
    bool allocateBuffers();
    void allocatePlane(JpegComponent& c);
    bool decodeScan();
    bool decodeProgressiveScan(int ns, const int* scanComps, int ss, int se, int ah, int al);
    bool decodeProgressiveBlock(JpegComponent& c, int16_t* coef, int ss, int se, int ah, int al);
    bool decodeSequentialBlock(JpegComponent& c, uint8_t* out, size_t stride);
    bool processRestart(int ns, const int* scanComps);
    bool finishProgressive();
    void prepareDequant(JpegComponent& c);
    bool startOutput();
    void emitReadyRows();
    void finishOutput();
    void convertRow(uint32_t y);

    bool fillByte();
    void refill();
    bool getBits(int n, uint32_t& out);
    bool receiveExtend(int n, int32_t& out);
    bool huffmanDecode(const JpegHuffmanTable& t, int& symbol);
    void resetBits() {
        bitBuffer_ = 0;
        bitCount_ = 0;
        markerMet_ = false;
    }
};

bool buildHuffmanTable(JpegHuffmanTable& t, const uint8_t* counts, const uint8_t* symbols,
                       int total) {
    t = JpegHuffmanTable{};
    t.count = total;
    std::memcpy(t.symbols.data(), symbols, size_t(total));
    int32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        int n = counts[len - 1];
        t.maxCode[len] = -1;
        // Over-subscribed counts would assign codes longer than their length and overrun the
        // look-ahead table.
        if (code + n > (int32_t(1) << len))
            return false;
        if (n > 0) {
            t.valueOffset[len] = k - code;
            for (int i = 0; i < n; ++i, ++code, ++k) {
                if (len > 8)
                    continue;
                int shift = 8 - len;
                int base = code << shift;
                for (int j = 0; j < (1 << shift); ++j) {
                    t.lookLength[base + j] = uint8_t(len);
                    t.lookSymbol[base + j] = symbols[k];
                }
            }
            t.maxCode[len] = code - 1;
        }
        code <<= 1;
    }
    t.defined = true;
    return true;
}

inline bool JpegDecoder::fillByte() {
    uint32_t b = 0xFF;
    if (!markerMet_) {
        if (pos_ >= size_)
            return false;
        b = data_[pos_];
        if (b != 0xFF) {
            ++pos_;
        } else if (pos_ + 1 >= size_) {
            ++pos_; // a trailing FF is data
        } else if (data_[pos_ + 1] == 0x00) {
            pos_ += 2;
        } else {
            markerMet_ = true; // stay on the marker; 1-bits from here on
        }
    }
    bitBuffer_ = (bitBuffer_ << 8) | b;
    bitCount_ += 8;
    return true;
}

// Loads whole bytes while they fit; stops early at the end of the input, so running out is an
// error only when the bits are actually needed.
void JpegDecoder::refill() {
    while (bitCount_ <= 48 && fillByte()) {
    }
}

bool JpegDecoder::getBits(int n, uint32_t& out) {
    if (bitCount_ < n) {
        refill();
        if (bitCount_ < n)
            return fail(Error::Corrupt);
    }
    bitCount_ -= n;
    out = uint32_t(bitBuffer_ >> bitCount_) & ((1u << n) - 1);
    return true;
}

bool JpegDecoder::receiveExtend(int n, int32_t& out) {
    if (n == 0) {
        out = 0;
        return true;
    }
    uint32_t v = 0;
    if (!getBits(n, v))
        return false;
    // Branch-free: the sign of a coefficient is a coin toss for the predictor.
    const int32_t negative = -int32_t(v < (1u << (n - 1)));
    out = int32_t(v) - (negative & ((int32_t(1) << n) - 1));
    return true;
}

bool JpegDecoder::huffmanDecode(const JpegHuffmanTable& t, int& symbol) {
    if (!t.defined)
        return fail(Error::Corrupt);
    if (bitCount_ < 16)
        refill();
    if (bitCount_ >= 8) {
        unsigned peek = unsigned(bitBuffer_ >> (bitCount_ - 8)) & 0xFF;
        if (int len = t.lookLength[peek]) {
            bitCount_ -= len;
            symbol = t.lookSymbol[peek];
            return true;
        }
    }
    int32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        uint32_t bit = 0;
        if (!getBits(1, bit))
            return false;
        code = code * 2 + int32_t(bit);
        if (t.maxCode[len] >= 0 && code <= t.maxCode[len]) {
            int32_t index = t.valueOffset[len] + code;
            if (index < 0 || index >= t.count)
                return fail(Error::Corrupt);
            symbol = t.symbols[size_t(index)];
            return true;
        }
    }
    return fail(Error::Corrupt);
}

bool JpegDecoder::readFrame(const uint8_t* seg, size_t len, uint8_t marker) {
    if (frameSeen_ || len < 6)
        return fail(Error::Corrupt);
    frameSeen_ = true;
    progressive_ = marker == 0xC2;
    if (seg[0] != 8)
        return fail(Error::UnsupportedFormat);
    height_ = readBe16(seg + 1);
    width_ = readBe16(seg + 3);
    nf_ = seg[5];
    if (width_ == 0 || height_ == 0)
        return fail(Error::Corrupt);
    if (width_ > kMaxImageSide || height_ > kMaxImageSide ||
        uint64_t(width_) * height_ > maxPixels_)
        return fail(Error::TooLarge);
    if (nf_ < 1 || nf_ > 4 || len != size_t(6 + 3 * nf_))
        return fail(Error::Corrupt);
    hmax_ = vmax_ = 1;
    for (int i = 0; i < nf_; ++i) {
        const uint8_t* p = seg + 6 + 3 * i;
        JpegComponent& c = comp_[size_t(i)];
        c.id = p[0];
        c.h = p[1] >> 4;
        c.v = p[1] & 15;
        c.tq = p[2];
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3)
            return fail(Error::Corrupt);
        hmax_ = std::max<int>(hmax_, c.h);
        vmax_ = std::max<int>(vmax_, c.v);
    }
    mcuCols_ = (width_ + 8 * hmax_ - 1) / (8 * hmax_);
    mcuRows_ = (height_ + 8 * vmax_ - 1) / (8 * vmax_);
    for (int i = 0; i < nf_; ++i) {
        JpegComponent& c = comp_[size_t(i)];
        c.planeWidth = mcuCols_ * c.h * 8;
        c.planeHeight = mcuRows_ * c.v * 8;
        uint32_t ownWidth = (width_ * c.h + hmax_ - 1) / hmax_;
        uint32_t ownHeight = (height_ * c.v + vmax_ - 1) / vmax_;
        c.ownBlocksWide = (ownWidth + 7) / 8;
        c.ownBlocksHigh = (ownHeight + 7) / 8;
        c.prediction = 0;
        blockBudget_ += (progressive_ ? kProgressivePassesPerBlock : kSequentialPassesPerBlock) *
                        c.blocksWide() * c.blocksHigh();
    }
    return true;
}

// Every scan walks all the blocks of its components however few bytes it holds, so a small file
// of many empty scans could keep the decoder busy for minutes; one that needs more passes than
// real files do is TooLarge.
bool JpegDecoder::chargeScan(int ns, const int* scanComps) {
    uint64_t blocks = 0;
    if (ns == 1) {
        const JpegComponent& c = comp_[size_t(scanComps[0])];
        blocks = uint64_t(c.ownBlocksWide) * c.ownBlocksHigh;
    } else {
        for (int i = 0; i < ns; ++i) {
            const JpegComponent& c = comp_[size_t(scanComps[i])];
            blocks += uint64_t(mcuCols_) * mcuRows_ * c.h * c.v;
        }
    }
    if (blocks > blockBudget_)
        return fail(Error::TooLarge);
    blockBudget_ -= blocks;
    return true;
}

// Buffers are made when the first scan starts, so a header without data costs nothing.
bool JpegDecoder::allocateBuffers() {
    for (int i = 0; i < nf_; ++i) {
        JpegComponent& c = comp_[size_t(i)];
        if (progressive_) {
            if (c.coefficients.empty())
                c.coefficients.assign(size_t(c.planeWidth) * c.planeHeight, 0);
        } else {
            allocatePlane(c);
        }
    }
    return true;
}

// An image row reads its component rows at (or next to) row y / (Vmax / V). When V divides
// Vmax, the rows of MCU row r are all made once MCU row r + 1 is decoded, and they read nothing
// older than the last plane row of MCU row r - 1: a ring of three MCU rows is enough. Sampling
// factors that do not divide (2 of 3, 3 of 4) read rows far from the MCU row being decoded, so
// such a frame keeps its whole planes.
void JpegDecoder::allocatePlane(JpegComponent& c) {
    if (!c.plane.empty())
        return;
    bool ring = true;
    for (int i = 0; i < nf_; ++i)
        ring = ring && vmax_ % comp_[size_t(i)].v == 0;
    c.ringRows = ring ? std::min<uint32_t>(c.planeHeight, 3u * c.v * 8) : c.planeHeight;
    c.plane.assign(size_t(c.planeWidth) * c.ringRows, 0);
}

bool JpegDecoder::readDqt(const uint8_t* seg, size_t len) {
    size_t p = 0;
    while (p < len) {
        int pq = seg[p] >> 4;
        int tq = seg[p] & 15;
        ++p;
        if (pq > 1 || tq > 3)
            return fail(Error::Corrupt);
        size_t need = 64 * size_t(pq + 1);
        if (len - p < need)
            return fail(Error::Corrupt);
        for (int i = 0; i < 64; ++i) {
            uint16_t v = pq == 0 ? seg[p + i] : readBe16(seg + p + 2 * i);
            quant_[tq][kJpegZigzag[i]] = v;
        }
        p += need;
    }
    return true;
}

bool JpegDecoder::readDht(const uint8_t* seg, size_t len) {
    size_t p = 0;
    while (p < len) {
        int tc = seg[p] >> 4;
        int th = seg[p] & 15;
        ++p;
        if (tc > 1 || th > 3 || len - p < 16)
            return fail(Error::Corrupt);
        const uint8_t* counts = seg + p;
        p += 16;
        int total = 0;
        for (int i = 0; i < 16; ++i)
            total += counts[i];
        if (total > 256 || len - p < size_t(total))
            return fail(Error::Corrupt);
        JpegHuffmanTable& t = tc == 0 ? dc_[size_t(th)] : ac_[size_t(th)];
        if (!buildHuffmanTable(t, counts, seg + p, total))
            return fail(Error::Corrupt);
        p += size_t(total);
    }
    return true;
}

bool JpegDecoder::readSos(const uint8_t* seg, size_t len) {
    if (!frameSeen_ || len < 1)
        return fail(Error::Corrupt);
    int ns = seg[0];
    if (ns < 1 || ns > 4 || len != size_t(4 + 2 * ns))
        return fail(Error::Corrupt);
    int scanComps[4] = {};
    for (int i = 0; i < ns; ++i) {
        uint8_t id = seg[1 + 2 * i];
        int found = -1;
        for (int j = 0; j < nf_; ++j)
            if (comp_[size_t(j)].id == id) {
                found = j;
                break;
            }
        if (found < 0)
            return fail(Error::Corrupt);
        JpegComponent& c = comp_[size_t(found)];
        c.td = seg[2 + 2 * i] >> 4;
        c.ta = seg[2 + 2 * i] & 15;
        if (c.td > 3 || c.ta > 3)
            return fail(Error::Corrupt);
        scanComps[i] = found;
    }
    const uint8_t* tail = seg + 1 + 2 * ns;
    int ss = tail[0];
    int se = tail[1];
    int ah = tail[2] >> 4;
    int al = tail[2] & 15;
    if (!chargeScan(ns, scanComps) || !allocateBuffers())
        return false;
    resetBits();
    pos_ = size_t(seg - data_) + len;
    bool ok;
    if (progressive_) {
        // Coefficient indices beyond 63 do not exist.
        if (ss > 63 || se > 63)
            return fail(Error::Corrupt);
        ok = decodeProgressiveScan(ns, scanComps, ss, se, ah, al);
    } else {
        if (ns != nf_)
            return fail(Error::UnsupportedFormat);
        if (ss != 0)
            return fail(Error::Corrupt);
        ok = decodeScan();
    }
    if (!ok)
        return false;
    resetBits();
    scanDecoded_ = true;
    return true;
}

bool JpegDecoder::processRestart(int ns, const int* scanComps) {
    resetBits();
    for (int i = 0; i < ns; ++i)
        comp_[size_t(scanComps[i])].eobRun = 0;
    if (size_ - pos_ < 2 || data_[pos_] != 0xFF || data_[pos_ + 1] < 0xD0 || data_[pos_ + 1] > 0xD7)
        return fail(Error::Corrupt);
    pos_ += 2;
    for (int i = 0; i < nf_; ++i)
        comp_[size_t(i)].prediction = 0;
    return true;
}

bool JpegDecoder::decodeSequentialBlock(JpegComponent& c, uint8_t* out, size_t stride) {
    float block[64] = {};
    const float* q = c.dequant;
    int s = 0;
    if (!huffmanDecode(dc_[c.td], s))
        return false;
    if (s > 16)
        return fail(Error::Corrupt);
    int32_t diff = 0;
    if (!receiveExtend(s, diff))
        return false;
    c.prediction += uint32_t(diff);
    block[0] = float(int32_t(c.prediction)) * q[0];
    const JpegHuffmanTable& act = ac_[c.ta];
    for (int k = 1; k < 64;) {
        int rs = 0;
        if (!huffmanDecode(act, rs))
            return false;
        int r = rs >> 4;
        s = rs & 15;
        if (s == 0) {
            if (rs < 0xF0)
                break;
            k += 16;
            continue;
        }
        k += r;
        if (k > 63)
            return fail(Error::Corrupt);
        int32_t v = 0;
        if (!receiveExtend(s, v))
            return false;
        int n = kJpegZigzag[k];
        block[kTransposed[size_t(n)]] = float(v) * q[n];
        ++k;
    }
    idct8x8(block, out, stride);
    return true;
}

void JpegDecoder::prepareDequant(JpegComponent& c) {
    const DequantScale& scale = dequantScale();
    for (int n = 0; n < 64; ++n)
        c.dequant[n] = float(quant_[c.tq][n]) * scale.f[n];
}

bool JpegDecoder::decodeScan() {
    int all[4] = {0, 1, 2, 3};
    for (int i = 0; i < nf_; ++i)
        prepareDequant(comp_[size_t(i)]);
    if (!startOutput())
        return false;
    uint32_t done = 0;
    if (nf_ == 1) {
        // One component: an MCU is one block, over the component's own grid.
        JpegComponent& c = comp_[0];
        uint32_t total = c.ownBlocksWide * c.ownBlocksHigh;
        for (uint32_t by = 0; by < c.ownBlocksHigh; ++by) {
            uint8_t* rowStart = c.planeRow(by * 8);
            for (uint32_t bx = 0; bx < c.ownBlocksWide; ++bx) {
                if (!decodeSequentialBlock(c, rowStart + size_t(bx) * 8, c.planeWidth))
                    return false;
                ++done;
                if (restartInterval_ && done % restartInterval_ == 0 && done < total &&
                    !processRestart(1, all))
                    return false;
            }
            c.decodedRows = (by + 1) * 8;
            emitReadyRows();
        }
        finishOutput();
        return true;
    }
    uint32_t total = mcuCols_ * mcuRows_;
    for (uint32_t r = 0; r < mcuRows_; ++r) {
        for (uint32_t col = 0; col < mcuCols_; ++col) {
            for (int i = 0; i < nf_; ++i) {
                JpegComponent& c = comp_[size_t(i)];
                for (int v = 0; v < c.v; ++v) {
                    uint8_t* rowStart = c.planeRow((r * c.v + uint32_t(v)) * 8);
                    for (int h = 0; h < c.h; ++h) {
                        size_t x = (size_t(col) * c.h + h) * 8;
                        if (!decodeSequentialBlock(c, rowStart + x, c.planeWidth))
                            return false;
                    }
                }
            }
            ++done;
            if (restartInterval_ && done % restartInterval_ == 0 && done < total &&
                !processRestart(nf_, all))
                return false;
        }
        for (int i = 0; i < nf_; ++i)
            comp_[size_t(i)].decodedRows = (r + 1) * comp_[size_t(i)].v * 8;
        emitReadyRows();
    }
    finishOutput();
    return true;
}

bool JpegDecoder::decodeProgressiveBlock(JpegComponent& c, int16_t* coef, int ss, int se, int ah,
                                         int al) {
    const int p1 = 1 << al;
    if (ss == 0) {
        if (ah == 0) {
            int s = 0;
            if (!huffmanDecode(dc_[c.td], s))
                return false;
            if (s > 16)
                return fail(Error::Corrupt);
            int32_t diff = 0;
            if (!receiveExtend(s, diff))
                return false;
            c.prediction += uint32_t(diff);
            coef[0] = int16_t(c.prediction << al);
        } else {
            uint32_t bit = 0;
            if (!getBits(1, bit))
                return false;
            if (bit)
                coef[0] = int16_t(coef[0] | p1);
        }
        return true;
    }
    const JpegHuffmanTable& act = ac_[c.ta];
    if (ah == 0) {
        if (c.eobRun > 0) {
            --c.eobRun;
            return true;
        }
        for (int k = ss; k <= se;) {
            int rs = 0;
            if (!huffmanDecode(act, rs))
                return false;
            int r = rs >> 4;
            int s = rs & 15;
            if (s != 0) {
                k += r;
                if (k > 63)
                    return fail(Error::Corrupt);
                int32_t v = 0;
                if (!receiveExtend(s, v))
                    return false;
                coef[k] = int16_t(uint32_t(v) << al);
                ++k;
            } else if (r < 15) {
                uint32_t extra = 0;
                if (r > 0 && !getBits(r, extra))
                    return false;
                c.eobRun = (1u << r) + extra - 1;
                break;
            } else {
                k += 16;
            }
        }
        return true;
    }
    // Refinement: each coefficient already non-zero takes one correction bit; new coefficients
    // are +-p1 placed into zero positions after a run of zero-history coefficients.
    auto refine = [&](int16_t& v) -> bool {
        uint32_t bit = 0;
        if (!getBits(1, bit))
            return false;
        if (bit && (v & p1) == 0)
            v = int16_t(v >= 0 ? v + p1 : v - p1);
        return true;
    };
    int k = ss;
    if (c.eobRun == 0) {
        while (k <= se) {
            int rs = 0;
            if (!huffmanDecode(act, rs))
                return false;
            int r = rs >> 4;
            int s = rs & 15;
            int value = 0;
            if (s == 0) {
                if (r < 15) {
                    uint32_t extra = 0;
                    if (r > 0 && !getBits(r, extra))
                        return false;
                    c.eobRun = (1u << r) + extra;
                    break;
                }
            } else {
                if (s != 1)
                    return fail(Error::Corrupt);
                uint32_t bit = 0;
                if (!getBits(1, bit))
                    return false;
                value = bit ? p1 : -p1;
            }
            while (k <= se) {
                int16_t& v = coef[k];
                ++k;
                if (v != 0) {
                    if (!refine(v))
                        return false;
                } else if (r == 0) {
                    if (value != 0)
                        v = int16_t(value);
                    break;
                } else {
                    --r;
                }
            }
        }
    }
    if (c.eobRun > 0) {
        for (; k <= se; ++k)
            if (coef[k] != 0 && !refine(coef[k]))
                return false;
        --c.eobRun;
    }
    return true;
}

bool JpegDecoder::decodeProgressiveScan(int ns, const int* scanComps, int ss, int se, int ah,
                                        int al) {
    for (int i = 0; i < ns; ++i)
        comp_[size_t(scanComps[i])].eobRun = 0;
    uint32_t done = 0;
    if (ns == 1) {
        JpegComponent& c = comp_[size_t(scanComps[0])];
        uint32_t total = c.ownBlocksWide * c.ownBlocksHigh;
        for (uint32_t by = 0; by < c.ownBlocksHigh; ++by)
            for (uint32_t bx = 0; bx < c.ownBlocksWide; ++bx) {
                int16_t* coef = c.coefficients.data() + (size_t(by) * c.blocksWide() + bx) * 64;
                if (!decodeProgressiveBlock(c, coef, ss, se, ah, al))
                    return false;
                ++done;
                if (restartInterval_ && done % restartInterval_ == 0 && done < total &&
                    !processRestart(ns, scanComps))
                    return false;
            }
        return true;
    }
    uint32_t total = mcuCols_ * mcuRows_;
    for (uint32_t r = 0; r < mcuRows_; ++r)
        for (uint32_t col = 0; col < mcuCols_; ++col) {
            for (int i = 0; i < ns; ++i) {
                JpegComponent& c = comp_[size_t(scanComps[i])];
                for (int v = 0; v < c.v; ++v)
                    for (int h = 0; h < c.h; ++h) {
                        size_t by = size_t(r) * c.v + v;
                        size_t bx = size_t(col) * c.h + h;
                        int16_t* coef = c.coefficients.data() + (by * c.blocksWide() + bx) * 64;
                        if (!decodeProgressiveBlock(c, coef, ss, se, ah, al))
                            return false;
                    }
            }
            ++done;
            if (restartInterval_ && done % restartInterval_ == 0 && done < total &&
                !processRestart(ns, scanComps))
                return false;
        }
    return true;
}

// Dequantises and transforms each component's coefficients into a whole plane, freeing the
// coefficients before the next component (they take twice the room of the samples), then makes
// the image: the same peak as the planes and the image together.
bool JpegDecoder::finishProgressive() {
    for (int i = 0; i < nf_; ++i) {
        JpegComponent& c = comp_[size_t(i)];
        c.ringRows = c.planeHeight;
        c.plane.assign(size_t(c.planeWidth) * c.planeHeight, 0);
        prepareDequant(c);
        const float* q = c.dequant;
        for (uint32_t by = 0; by < c.blocksHigh(); ++by)
            for (uint32_t bx = 0; bx < c.blocksWide(); ++bx) {
                const int16_t* coef =
                    c.coefficients.data() + (size_t(by) * c.blocksWide() + bx) * 64;
                float block[64];
                for (int k = 0; k < 64; ++k) {
                    int n = kJpegZigzag[k];
                    block[kTransposed[size_t(n)]] = float(coef[k]) * q[n];
                }
                idct8x8(block, c.plane.data() + size_t(by) * 8 * c.planeWidth + size_t(bx) * 8,
                        c.planeWidth);
            }
        LargeVector<int16_t>().swap(c.coefficients); // assigning {} would keep the memory
    }
    if (!startOutput())
        return false;
    finishOutput();
    return true;
}

// Image rows are made as soon as the plane rows they read are decoded, so only a few MCU rows
// of samples are ever held (see allocateBuffers). Each pass over the planes (a sequential scan,
// or the inverse transform of a progressive frame) starts the rows afresh.
bool JpegDecoder::startOutput() {
    if (nf_ == 2)
        return fail(Error::Corrupt);
    if (image_.pixels.empty()) {
        image_.width = width_;
        image_.height = height_;
        image_.pixels.resize(size_t(width_) * height_ * 4);
    }
    sources_.clear();
    sources_.reserve(size_t(nf_));
    for (int i = 0; i < nf_; ++i) {
        comp_[size_t(i)].decodedRows = 0;
        sources_.emplace_back(comp_[size_t(i)], hmax_, vmax_, width_);
    }
    nextRow_ = 0;
    return true;
}

void JpegDecoder::emitReadyRows() {
    while (nextRow_ < height_) {
        for (int i = 0; i < nf_; ++i)
            if (sources_[size_t(i)].lastPlaneRowFor(nextRow_) >= comp_[size_t(i)].decodedRows)
                return;
        convertRow(nextRow_++);
    }
}

void JpegDecoder::finishOutput() {
    for (int i = 0; i < nf_; ++i)
        comp_[size_t(i)].decodedRows = comp_[size_t(i)].planeHeight;
    emitReadyRows();
}

void JpegDecoder::convertRow(uint32_t y) {
    const YccTables& terms = yccTables();
    const bool ycc = (nf_ == 3 && !(adobe_ && adobeTransform_ == 0)) ||
                     (nf_ == 4 && adobe_ && adobeTransform_ == 2);
    const uint8_t* rows[4] = {};
    for (int i = 0; i < nf_; ++i)
        rows[i] = sources_[size_t(i)].row(y);
    uint8_t* out = image_.pixels.data() + size_t(y) * width_ * 4;
    if (nf_ == 1) {
        for (uint32_t x = 0; x < width_; ++x, out += 4) {
            out[0] = out[1] = out[2] = rows[0][x];
            out[3] = 255;
        }
        return;
    }
    if (nf_ == 3 && ycc) {
        const uint8_t* py = rows[0];
        const uint8_t* pcb = rows[1];
        const uint8_t* pcr = rows[2];
        // Four pixels at a time with the same integer formulas the tables hold.
        uint32_t x = 0;
        for (; x + 4 <= width_; x += 4, out += 16) {
            typedef uint8_t Byte4 __attribute__((vector_size(4)));
            typedef uint32_t Uint4 __attribute__((vector_size(16)));
            Byte4 by, bcb, bcr;
            std::memcpy(&by, py + x, 4);
            std::memcpy(&bcb, pcb + x, 4);
            std::memcpy(&bcr, pcr + x, 4);
            const Int4 yy = __builtin_convertvector(by, Int4);
            const Int4 cb = __builtin_convertvector(bcb, Int4) - 128;
            const Int4 cr = __builtin_convertvector(bcr, Int4) - 128;
            Int4 r = yy + ((91881 * cr) >> 16);
            Int4 g = yy - ((46802 * cr + 22554 * cb) >> 16);
            Int4 b = yy + ((116130 * cb) >> 16);
            r = r < 0 ? Int4{} : r > 255 ? Int4{} + 255 : r;
            g = g < 0 ? Int4{} : g > 255 ? Int4{} + 255 : g;
            b = b < 0 ? Int4{} : b > 255 ? Int4{} + 255 : b;
            const Uint4 rgba = Uint4(r) | (Uint4(g) << 8) | (Uint4(b) << 16) | 0xFF000000u;
            for (int i = 0; i < 4; ++i) {
                const uint32_t v = rgba[i];
                out[4 * i] = uint8_t(v);
                out[4 * i + 1] = uint8_t(v >> 8);
                out[4 * i + 2] = uint8_t(v >> 16);
                out[4 * i + 3] = uint8_t(v >> 24);
            }
        }
        for (; x < width_; ++x, out += 4) {
            const int yy = py[x];
            const int cb = pcb[x];
            const int cr = pcr[x];
            out[0] = clampByte(yy + terms.crR[cr]);
            out[1] = clampByte(yy - ((terms.crG[cr] + terms.cbG[cb]) >> 16));
            out[2] = clampByte(yy + terms.cbB[cb]);
            out[3] = 255;
        }
        return;
    }
    for (uint32_t x = 0; x < width_; ++x, out += 4) {
        int r, g, b;
        if (ycc) {
            const int yy = rows[0][x];
            const int cb = rows[1][x];
            const int cr = rows[2][x];
            r = clampByte(yy + terms.crR[cr]);
            g = clampByte(yy - ((terms.crG[cr] + terms.cbG[cb]) >> 16));
            b = clampByte(yy + terms.cbB[cb]);
        } else {
            r = rows[0][x];
            g = rows[1][x];
            b = rows[2][x];
        }
        if (nf_ == 4) {
            // YCCK holds the YCbCr of the inverted inks (255 - C, ...), plain Adobe CMYK the
            // inverted inks themselves: either way the stored ink is then scaled by K.
            if (ycc) {
                r = 255 - r;
                g = 255 - g;
                b = 255 - b;
            }
            const int k = rows[3][x];
            r = r * k / 255;
            g = g * k / 255;
            b = b * k / 255;
        }
        out[0] = uint8_t(r);
        out[1] = uint8_t(g);
        out[2] = uint8_t(b);
        out[3] = 255;
    }
}

Result<RgbaImage> JpegDecoder::decode() {
    if (size_ < 4 || data_[0] != 0xFF || data_[1] != 0xD8)
        return std::unexpected(Error::Corrupt);
    while (pos_ < size_) {
        if (data_[pos_] != 0xFF || pos_ + 1 >= size_) {
            ++pos_;
            continue;
        }
        uint8_t marker = data_[pos_ + 1];
        if (marker == 0xFF) {
            ++pos_;
            continue;
        }
        pos_ += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        if (marker == 0xD9)
            break;
        if (size_ - pos_ < 2)
            return std::unexpected(Error::Corrupt);
        size_t length = readBe16(data_ + pos_);
        if (length < 2 || length > size_ - pos_)
            return std::unexpected(Error::Corrupt);
        const uint8_t* seg = data_ + pos_ + 2;
        size_t segLength = length - 2;
        size_t next = pos_ + length;
        bool ok = true;
        switch (marker) {
        case 0xC0:
        case 0xC1:
        case 0xC2:
            ok = readFrame(seg, segLength, marker);
            break;
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC9:
        case 0xCA:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            return std::unexpected(Error::UnsupportedFormat);
        case 0xC4:
            ok = readDht(seg, segLength);
            break;
        case 0xDB:
            ok = readDqt(seg, segLength);
            break;
        case 0xDD:
            if (size_ - pos_ < 4)
                return std::unexpected(Error::Corrupt);
            restartInterval_ = readBe16(seg);
            break;
        case 0xEE:
            if (length >= 14 && std::memcmp(seg, "Adobe", 5) == 0) {
                adobe_ = true;
                adobeTransform_ = seg[11];
            }
            break;
        case 0xDA:
            ok = readSos(seg, segLength);
            next = pos_;
            break;
        default:
            break;
        }
        if (!ok)
            return std::unexpected(error_);
        pos_ = next;
    }
    if (!frameSeen_ || !scanDecoded_)
        return std::unexpected(Error::Corrupt);
    if (progressive_ && !finishProgressive())
        return std::unexpected(error_);
    return std::move(image_);
}

} // namespace

Result<RgbaImage> decodeJpeg(std::string_view bytes, uint64_t maxPixels) {
    try {
        auto decoder = std::make_unique<JpegDecoder>(bytes, maxPixels);
        return decoder->decode();
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

} // namespace vesk
