#include "image/jpeg_encoder.h"

#include "image/jpeg_tables.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

namespace vesk {

namespace {

struct JpegHuffmanCodes {
    uint16_t code[256] = {};
    uint8_t length[256] = {};
};

JpegHuffmanCodes buildCodes(const uint8_t* counts, const uint8_t* symbols) {
    JpegHuffmanCodes c;
    uint16_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < counts[len - 1]; ++i, ++k, ++code) {
            c.code[symbols[k]] = code;
            c.length[symbols[k]] = uint8_t(len);
        }
        code = uint16_t(code << 1);
    }
    return c;
}

struct CodeTables {
    JpegHuffmanCodes dcLuma = buildCodes(kJpegDcLumaCounts, kJpegDcLumaSymbols);
    JpegHuffmanCodes dcChroma = buildCodes(kJpegDcChromaCounts, kJpegDcChromaSymbols);
    JpegHuffmanCodes acLuma = buildCodes(kJpegAcLumaCounts, kJpegAcLumaSymbols);
    JpegHuffmanCodes acChroma = buildCodes(kJpegAcChromaCounts, kJpegAcChromaSymbols);
};

// Built once, on first use; a function-local static is initialised exactly once even when
// several tool workers arrive together.
const CodeTables& codeTables() {
    static const CodeTables tables;
    return tables;
}

// Round half away from zero without a library call and without branches (the fractions of DCT
// outputs are random, so a branch here mispredicts half the time); |v| stays far below 2^31.
inline int roundHalfAway(float v) {
    const float a = std::fabs(v);
    int i = int(a);
    i += int(a - float(i) >= 0.5f);
    const int negative = -int(v < 0);
    return (i ^ negative) - negative;
}

// One 8-point forward DCT along a row (stride 1) or a column (stride 8), in the factored form of
// Arai, Agui and Nakajima; its outputs carry per-coefficient scale factors that the quantisation
// divisors take out (see makeDivisors).
void fdct1d(float* d, int st) {
    float tmp0 = d[0] + d[7 * st], tmp7 = d[0] - d[7 * st];
    float tmp1 = d[st] + d[6 * st], tmp6 = d[st] - d[6 * st];
    float tmp2 = d[2 * st] + d[5 * st], tmp5 = d[2 * st] - d[5 * st];
    float tmp3 = d[3 * st] + d[4 * st], tmp4 = d[3 * st] - d[4 * st];
    float tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    float tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    d[0] = tmp10 + tmp11;
    d[4 * st] = tmp10 - tmp11;
    float z1 = (tmp12 + tmp13) * 0.707106781f;
    d[2 * st] = tmp13 + z1;
    d[6 * st] = tmp13 - z1;
    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    float z5 = (tmp10 - tmp12) * 0.382683433f;
    float z2 = 0.541196100f * tmp10 + z5;
    float z4 = 1.306562965f * tmp12 + z5;
    float z3 = tmp11 * 0.707106781f;
    float z11 = tmp7 + z3, z13 = tmp7 - z3;
    d[5 * st] = z13 + z2;
    d[3 * st] = z13 - z2;
    d[st] = z11 + z4;
    d[7 * st] = z11 - z4;
}

// Reciprocals of quantiser n times the factored DCT's scale for n, natural order.
void makeDivisors(const uint8_t* quant, float* reciprocal) {
    double aan[8];
    for (int k = 0; k < 8; ++k)
        aan[k] = k == 0 ? 1.0 : std::cos(k * M_PI / 16) * std::sqrt(2.0);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            reciprocal[v * 8 + u] = float(1.0 / (quant[v * 8 + u] * aan[u] * aan[v] * 8.0));
}

// Bits are gathered in a 64-bit accumulator and leave it 32 at a time; the byte stream is the
// same as writing each byte as soon as it is complete.
struct BitWriter {
    std::string& out;
    bool countOnly = false; // only count the bytes (in `counted`), keep none
    size_t counted = 0;
    uint64_t accumulator = 0;
    int count = 0; // bits in the accumulator not yet written, at most 31 between calls

    // n is at most 27: a code of up to 16 bits with up to 11 bits of value.
    void write(uint32_t value, int n) {
        accumulator = (accumulator << n) | (value & ((1u << n) - 1));
        count += n;
        if (count >= 32) {
            count -= 32;
            const uint32_t word = uint32_t(accumulator >> count);
            // A byte FF is followed by a stuffed 00; most words hold none.
            if (!hasFF(word)) {
                char bytes[4] = {char(word >> 24), char(word >> 16), char(word >> 8), char(word)};
                if (countOnly)
                    counted += 4;
                else
                    out.append(bytes, 4);
            } else {
                for (int shift = 24; shift >= 0; shift -= 8)
                    put(uint8_t(word >> shift));
            }
        }
    }
    void flush() {
        while (count >= 8) {
            count -= 8;
            put(uint8_t(accumulator >> count));
        }
        if (count > 0)
            write((1u << (8 - count)) - 1, 8 - count);
        while (count >= 8) {
            count -= 8;
            put(uint8_t(accumulator >> count));
        }
    }

private:
    // Whether some byte of w is FF: then ~w has a zero byte.
    static bool hasFF(uint32_t w) {
        const uint32_t v = ~w;
        return ((v - 0x01010101u) & ~v & 0x80808080u) != 0;
    }
    void put(uint8_t byte) {
        if (countOnly) {
            counted += byte == 0xFF ? 2 : 1;
            return;
        }
        out.push_back(char(byte));
        if (byte == 0xFF)
            out.push_back(0);
    }
};

void makeQuantTable(const uint8_t* base, int quality, uint8_t* out) {
    int q = std::min(quality, 100);
    int scale = quality >= 50 ? 200 - 2 * q : 5000 / std::max(q, 1);
    for (int n = 0; n < 64; ++n) {
        int v = (base[n] * scale + 50) / 100;
        out[n] = uint8_t(std::clamp(v, 1, 255));
    }
}

// The separable forward DCT (rows, then columns) of samples already less 128, in place; the
// outputs still carry the factored form's scale factors.
void forwardDct(float* samples) {
    for (int y = 0; y < 8; ++y)
        fdct1d(samples + y * 8, 1);
    for (int x = 0; x < 8; ++x)
        fdct1d(samples + x, 8);
}

// DCT outputs divided by the quantisers (and the scale factors), stored in zigzag order.
void quantise(const float* coefficients, const float* reciprocal, int* zigzagOut) {
    for (int k = 0; k < 64; ++k) {
        int n = kJpegZigzag[k];
        zigzagOut[k] = roundHalfAway(coefficients[n] * reciprocal[n]);
    }
}

int bitLength(int v) {
    const unsigned a = unsigned(v < 0 ? -v : v);
    return a == 0 ? 0 : 32 - __builtin_clz(a);
}

bool encodeBlock(BitWriter& w, const int* block, const JpegHuffmanCodes& dc,
                 const JpegHuffmanCodes& ac, int& prediction) {
    int diff = block[0] - prediction;
    prediction = block[0];
    int category = bitLength(diff);
    if (dc.length[category] == 0)
        return false;
    // A code and the value bits after it go out in one write.
    w.write((uint32_t(dc.code[category]) << category) |
                (uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << category) - 1)),
            dc.length[category] + category);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        int v = block[k];
        if (v == 0) {
            ++run;
            if (k == 63)
                w.write(ac.code[0x00], ac.length[0x00]);
            continue;
        }
        while (run > 15) {
            w.write(ac.code[0xF0], ac.length[0xF0]);
            run -= 16;
        }
        int size = bitLength(v);
        int symbol = run * 16 + size;
        if (size > 15 || ac.length[symbol] == 0)
            return false;
        if (size > 11) { // beyond what 8-bit samples give; kept apart to stay within 27 bits
            w.write(ac.code[symbol], ac.length[symbol]);
            w.write(uint32_t(v < 0 ? v - 1 : v), size);
        } else {
            w.write((uint32_t(ac.code[symbol]) << size) |
                        (uint32_t(v < 0 ? v - 1 : v) & ((1u << size) - 1)),
                    ac.length[symbol] + size);
        }
        run = 0;
    }
    return true;
}

void writeDht(std::string& out, uint8_t classAndId, const uint8_t* counts, const uint8_t* symbols,
              int n) {
    out += "\xFF\xC4";
    out.push_back(char((19 + n) >> 8));
    out.push_back(char((19 + n) & 0xFF));
    out.push_back(char(classAndId));
    out.append(reinterpret_cast<const char*>(counts), 16);
    out.append(reinterpret_cast<const char*>(symbols), size_t(n));
}

uint8_t toByte(float v) {
    int r = roundHalfAway(v);
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

// The single-precision products of the colour conversion, one table per coefficient; summing
// looked-up products in the same order gives the same floats as multiplying each time.
struct ColourProducts {
    float yR[256], yG[256], yB[256], cbR[256], cbG[256], cbB[256], crR[256], crG[256], crB[256];
    ColourProducts() {
        for (int i = 0; i < 256; ++i) {
            float c = float(i);
            yR[i] = 0.299f * c;
            yG[i] = 0.587f * c;
            yB[i] = 0.114f * c;
            cbR[i] = -0.168736f * c;
            cbG[i] = 0.331264f * c;
            cbB[i] = 0.5f * c;
            crR[i] = 0.5f * c;
            crG[i] = 0.418688f * c;
            crB[i] = 0.081312f * c;
        }
    }
};
// Built on first use, like codeTables: start-up should not pay for image code.
const ColourProducts& colourProducts() {
    static const ColourProducts products;
    return products;
}

// One 8-row strip of the Y, Cb and Cr planes, padded to a multiple of 8 by repeating the last
// column and (past the image's last row) the last row.
void convertStrip(const RgbaImage& image, uint32_t top, uint32_t w8, uint8_t* planes[3]) {
    const ColourProducts& colour = colourProducts();
    for (uint32_t r = 0; r < 8; ++r) {
        const uint32_t y = std::min(top + r, image.height - 1);
        const uint8_t* px = image.pixel(0, y);
        uint8_t* oy = planes[0] + r * w8;
        uint8_t* ocb = planes[1] + r * w8;
        uint8_t* ocr = planes[2] + r * w8;
        for (uint32_t x = 0; x < image.width; ++x, px += 4) {
            int red = px[0], green = px[1], blue = px[2];
            const int a = px[3];
            if (a != 255) { // flatten onto white
                red = (red * a + 255 * (255 - a)) / 255;
                green = (green * a + 255 * (255 - a)) / 255;
                blue = (blue * a + 255 * (255 - a)) / 255;
            }
            oy[x] = toByte((colour.yR[red] + colour.yG[green]) + colour.yB[blue]);
            ocb[x] = toByte(((colour.cbR[red] - colour.cbG[green]) + colour.cbB[blue]) + 128.0f);
            ocr[x] = toByte(((colour.crR[red] - colour.crG[green]) - colour.crB[blue]) + 128.0f);
        }
        for (uint32_t x = image.width; x < w8; ++x) {
            oy[x] = oy[image.width - 1];
            ocb[x] = ocb[image.width - 1];
            ocr[x] = ocr[image.width - 1];
        }
    }
}

// The state of one quality's file while the blocks go by.
struct QualityOutput {
    uint8_t lumaQ[64];
    uint8_t chromaQ[64];
    float lumaDiv[64];
    float chromaDiv[64];
    std::string out;
    BitWriter writer{out};
    int predictions[3] = {0, 0, 0};
    bool failed = false;

    QualityOutput(uint8_t quality, uint32_t width, uint32_t height, bool countOnly) {
        writer.countOnly = countOnly;
        makeQuantTable(kJpegLumaQuant, quality, lumaQ);
        makeQuantTable(kJpegChromaQuant, quality, chromaQ);
        makeDivisors(lumaQ, lumaDiv);
        makeDivisors(chromaQ, chromaDiv);
        out.reserve(64 * 1024);
        out += std::string_view("\xFF\xD8", 2);
        out += std::string_view("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
        out += std::string_view("\xFF\xDB\x00\x84\x00", 5);
        for (int k = 0; k < 64; ++k)
            out.push_back(char(lumaQ[kJpegZigzag[k]]));
        out.push_back(1);
        for (int k = 0; k < 64; ++k)
            out.push_back(char(chromaQ[kJpegZigzag[k]]));
        out += std::string_view("\xFF\xC0\x00\x11\x08", 5);
        out.push_back(char(height >> 8));
        out.push_back(char(height & 0xFF));
        out.push_back(char(width >> 8));
        out.push_back(char(width & 0xFF));
        out += std::string_view("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 10);
        writeDht(out, 0x00, kJpegDcLumaCounts, kJpegDcLumaSymbols, 12);
        writeDht(out, 0x10, kJpegAcLumaCounts, kJpegAcLumaSymbols, 162);
        writeDht(out, 0x01, kJpegDcChromaCounts, kJpegDcChromaSymbols, 12);
        writeDht(out, 0x11, kJpegAcChromaCounts, kJpegAcChromaSymbols, 162);
        out += std::string_view("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
    }
    QualityOutput(const QualityOutput&) = delete;
    QualityOutput& operator=(const QualityOutput&) = delete;
};

// Each quality's file, or (countOnly) only its length, with the file left empty.
std::vector<Result<std::pair<std::string, size_t>>>
encodeAll(const RgbaImage& image, std::span<const uint8_t> qualities, bool countOnly) {
    const CodeTables& tables = codeTables();
    const uint32_t w8 = (image.width + 7) / 8 * 8;
    const uint32_t h8 = (image.height + 7) / 8 * 8;
    std::vector<std::unique_ptr<QualityOutput>> outputs;
    for (uint8_t q : qualities)
        outputs.push_back(std::make_unique<QualityOutput>(q, image.width, image.height, countOnly));

    std::vector<uint8_t> strip(size_t(w8) * 8 * 3);
    uint8_t* planes[3] = {strip.data(), strip.data() + size_t(w8) * 8,
                          strip.data() + size_t(w8) * 16};
    float samples[64];
    int block[64];
    for (uint32_t by = 0; by < h8; by += 8) {
        convertStrip(image, by, w8, planes);
        for (uint32_t bx = 0; bx < w8; bx += 8)
            for (int c = 0; c < 3; ++c) {
                const uint8_t* plane = planes[c];
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        samples[y * 8 + x] = float(plane[size_t(y) * w8 + bx + x]) - 128.0f;
                forwardDct(samples);
                for (auto& o : outputs) {
                    if (o->failed)
                        continue;
                    quantise(samples, c == 0 ? o->lumaDiv : o->chromaDiv, block);
                    o->failed = !(c == 0 ? encodeBlock(o->writer, block, tables.dcLuma,
                                                       tables.acLuma, o->predictions[0])
                                         : encodeBlock(o->writer, block, tables.dcChroma,
                                                       tables.acChroma, o->predictions[c]));
                }
            }
    }
    std::vector<Result<std::pair<std::string, size_t>>> results;
    for (auto& o : outputs) {
        if (o->failed) {
            results.push_back(fail(Error::Corrupt));
            continue;
        }
        o->writer.flush();
        o->out += std::string_view("\xFF\xD9", 2);
        const size_t length = o->out.size() + o->writer.counted;
        results.push_back(std::pair{std::move(o->out), length});
        o.reset(); // the finished file no longer needs its writer
    }
    return results;
}

} // namespace

std::vector<Result<std::string>> encodeJpegQualities(const RgbaImage& image,
                                                     std::span<const uint8_t> qualities) {
    std::vector<Result<std::string>> files;
    try {
        for (auto& r : encodeAll(image, qualities, false))
            files.push_back(r ? Result<std::string>(std::move(r->first)) : fail(r.error()));
        return files;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return std::vector<Result<std::string>>(qualities.size(), fail(Error::OutOfMemory));
}

std::vector<Result<size_t>> jpegFileLengths(const RgbaImage& image,
                                            std::span<const uint8_t> qualities) {
    std::vector<Result<size_t>> lengths;
    try {
        for (auto& r : encodeAll(image, qualities, true))
            lengths.push_back(r ? Result<size_t>(r->second) : fail(r.error()));
        return lengths;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return std::vector<Result<size_t>>(qualities.size(), fail(Error::OutOfMemory));
}

Result<std::string> encodeJpeg(const RgbaImage& image, uint8_t quality) {
    return std::move(encodeJpegQualities(image, {&quality, 1}).front());
}

} // namespace vesk
