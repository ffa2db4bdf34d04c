#include "image/jpeg_encoder.h"

#include "image/jpeg_tables.h"

#include <algorithm>
#include <cmath>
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

// Forward DCT basis: kFdct[u][x] = C(u) / 2 * cos((2x + 1) u pi / 16).
struct FdctBasis {
    float m[8][8];
    FdctBasis() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) {
                double c = u == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
                m[u][x] = float(c / 2 * std::cos((2 * x + 1) * u * M_PI / 16));
            }
    }
};
const FdctBasis kFdct;

struct BitWriter {
    std::string& out;
    uint32_t accumulator = 0;
    int count = 0;

    void write(uint32_t value, int n) {
        accumulator = (accumulator << n) | (value & ((1u << n) - 1));
        count += n;
        while (count >= 8) {
            uint8_t byte = uint8_t(accumulator >> (count - 8));
            out.push_back(char(byte));
            if (byte == 0xFF)
                out.push_back(0);
            count -= 8;
        }
    }
    void flush() {
        if (count > 0)
            write((1u << (8 - count)) - 1, 8 - count);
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

float roundHalfAway(float v) {
    return std::round(v);
}

void forwardDct(const float* samples, const uint8_t* quant, int* zigzagOut) {
    float tmp[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            float s = 0;
            for (int x = 0; x < 8; ++x)
                s += kFdct.m[u][x] * samples[y * 8 + x];
            tmp[y * 8 + u] = s;
        }
    float coef[64];
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            float s = 0;
            for (int y = 0; y < 8; ++y)
                s += kFdct.m[v][y] * tmp[y * 8 + u];
            coef[v * 8 + u] = s;
        }
    for (int k = 0; k < 64; ++k) {
        int n = kJpegZigzag[k];
        zigzagOut[k] = int(roundHalfAway(coef[n] / float(quant[n])));
    }
}

int bitLength(int v) {
    unsigned a = unsigned(v < 0 ? -v : v);
    int n = 0;
    while (a) {
        ++n;
        a >>= 1;
    }
    return n;
}

bool encodeBlock(BitWriter& w, const int* block, const JpegHuffmanCodes& dc,
                 const JpegHuffmanCodes& ac, int& prediction) {
    int diff = block[0] - prediction;
    prediction = block[0];
    int category = bitLength(diff);
    if (dc.length[category] == 0)
        return false;
    w.write(dc.code[category], dc.length[category]);
    if (diff != 0)
        w.write(uint32_t(diff < 0 ? diff - 1 : diff), category);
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
        w.write(ac.code[symbol], ac.length[symbol]);
        w.write(uint32_t(v < 0 ? v - 1 : v), size);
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
    float r = std::round(v);
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

Result<std::string> encode(const RgbaImage& image, uint8_t quality) {
    const CodeTables& tables = codeTables();
    uint8_t lumaQ[64];
    uint8_t chromaQ[64];
    makeQuantTable(kJpegLumaQuant, quality, lumaQ);
    makeQuantTable(kJpegChromaQuant, quality, chromaQ);

    const uint32_t width = image.width;
    const uint32_t height = image.height;
    const uint32_t w8 = (width + 7) / 8 * 8;
    const uint32_t h8 = (height + 7) / 8 * 8;
    // Planes padded by repeating the last column and row.
    std::vector<uint8_t> planes[3];
    for (auto& p : planes)
        p.resize(size_t(w8) * h8);
    for (uint32_t y = 0; y < h8; ++y) {
        const uint32_t sy = std::min(y, height - 1);
        for (uint32_t x = 0; x < w8; ++x) {
            const uint8_t* px = image.pixel(std::min(x, width - 1), sy);
            int a = px[3];
            float c[3];
            for (int i = 0; i < 3; ++i)
                c[i] = float((px[i] * a + 255 * (255 - a)) / 255);
            size_t at = size_t(y) * w8 + x;
            planes[0][at] = toByte((0.299f * c[0] + 0.587f * c[1]) + 0.114f * c[2]);
            planes[1][at] = toByte((-0.168736f * c[0] - 0.331264f * c[1]) + 0.5f * c[2] + 128.0f);
            planes[2][at] = toByte((0.5f * c[0] - 0.418688f * c[1]) - 0.081312f * c[2] + 128.0f);
        }
    }

    std::string out;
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

    BitWriter writer{out};
    int predictions[3] = {0, 0, 0};
    float samples[64];
    int block[64];
    for (uint32_t by = 0; by < h8; by += 8)
        for (uint32_t bx = 0; bx < w8; bx += 8)
            for (int c = 0; c < 3; ++c) {
                const uint8_t* plane = planes[c].data();
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        samples[y * 8 + x] = float(plane[size_t(by + y) * w8 + bx + x]) - 128.0f;
                forwardDct(samples, c == 0 ? lumaQ : chromaQ, block);
                bool ok = c == 0 ? encodeBlock(writer, block, tables.dcLuma, tables.acLuma,
                                               predictions[0])
                                 : encodeBlock(writer, block, tables.dcChroma, tables.acChroma,
                                               predictions[c]);
                if (!ok)
                    return fail(Error::Corrupt);
            }
    writer.flush();
    out += std::string_view("\xFF\xD9", 2);
    return out;
}

} // namespace

Result<std::string> encodeJpeg(const RgbaImage& image, uint8_t quality) {
    try {
        return encode(image, quality);
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return fail(Error::OutOfMemory);
    }
}

} // namespace vesk
