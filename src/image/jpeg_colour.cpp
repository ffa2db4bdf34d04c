#include "image/jpeg_colour.h"

#include <cstring>

namespace vesk {

namespace {

typedef int32_t Int4 __attribute__((vector_size(16)));

uint8_t clampByte(int v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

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
// Built on first use rather than by a static initialiser: start-up should not pay for image code.
const YccTables& yccTables() {
    static const YccTables tables;
    return tables;
}

struct Rgb {
    int r, g, b;
};

Rgb yccToRgb(const YccTables& terms, int y, int cb, int cr) {
    return {clampByte(y + terms.crR[cr]), clampByte(y - ((terms.crG[cr] + terms.cbG[cb]) >> 16)),
            clampByte(y + terms.cbB[cb])};
}

void putPixel(uint8_t* out, Rgb c) {
    out[0] = uint8_t(c.r);
    out[1] = uint8_t(c.g);
    out[2] = uint8_t(c.b);
    out[3] = 255;
}

void greyRow(const uint8_t* grey, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x, out += 4) {
        out[0] = out[1] = out[2] = grey[x];
        out[3] = 255;
    }
}

void rgbRow(const uint8_t* const rows[4], uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x, out += 4)
        putPixel(out, {rows[0][x], rows[1][x], rows[2][x]});
}

// Four pixels at a time with the same integer formulas the tables hold.
void yccRow(const uint8_t* const rows[4], uint32_t width, uint8_t* out) {
    const uint8_t* py = rows[0];
    const uint8_t* pcb = rows[1];
    const uint8_t* pcr = rows[2];
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4, out += 16) {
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
    const YccTables& terms = yccTables();
    for (; x < width; ++x, out += 4)
        putPixel(out, yccToRgb(terms, py[x], pcb[x], pcr[x]));
}

// Plain Adobe CMYK stores C, M, Y and K as they are; YCCK stores the YCbCr of 255 - C, 255 - M
// and 255 - Y, so its conversion is inverted back to C, M, Y. Either way each of them is then
// scaled by K.
void cmykRow(const uint8_t* const rows[4], uint32_t width, bool ycck, uint8_t* out) {
    const YccTables& terms = yccTables();
    for (uint32_t x = 0; x < width; ++x, out += 4) {
        Rgb c{rows[0][x], rows[1][x], rows[2][x]};
        if (ycck) {
            c = yccToRgb(terms, c.r, c.g, c.b);
            c = {255 - c.r, 255 - c.g, 255 - c.b};
        }
        const int k = rows[3][x];
        putPixel(out, {c.r * k / 255, c.g * k / 255, c.b * k / 255});
    }
}

} // namespace

std::optional<JpegColourModel> jpegColourModel(int components, bool adobe, uint8_t adobeTransform) {
    switch (components) {
    case 1:
        return JpegColourModel::Grey;
    case 3:
        return adobe && adobeTransform == 0 ? JpegColourModel::Rgb : JpegColourModel::YCbCr;
    case 4:
        return adobe && adobeTransform == 2 ? JpegColourModel::Ycck : JpegColourModel::Cmyk;
    default:
        return std::nullopt;
    }
}

void jpegConvertRow(JpegColourModel model, const uint8_t* const rows[4], uint32_t width,
                    uint8_t* out) {
    switch (model) {
    case JpegColourModel::Grey:
        greyRow(rows[0], width, out);
        break;
    case JpegColourModel::Rgb:
        rgbRow(rows, width, out);
        break;
    case JpegColourModel::YCbCr:
        yccRow(rows, width, out);
        break;
    case JpegColourModel::Cmyk:
    case JpegColourModel::Ycck:
        cmykRow(rows, width, model == JpegColourModel::Ycck, out);
        break;
    }
}

} // namespace vesk
