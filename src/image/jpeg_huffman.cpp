/*
 * Reads DHT segments into canonical Huffman tables. jpegReadDht walks each table in a segment,
 * checks its class, slot and symbol count against the bytes left, and passes counts and symbols to
 * buildHuffmanTable. That builder assigns codes length by length, filling maxCode and valueOffset
 * for bit-by-bit decoding and the 8-bit look-ahead for short codes.
 */
#include "image/jpeg_huffman.h"

#include <cstring>

namespace vesk {

namespace {

bool buildHuffmanTable(JpegHuffmanTable& t, const uint8_t* counts, const uint8_t* symbols,
                       int total) {
    // Reset first: if the build fails, the slot is left with defined false and matches no code.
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
            // Symbol index is valueOffset + code: three length-2 codes 00, 01, 10 starting at k =
            // 0 get offset 0.
            t.valueOffset[len] = k - code;
            for (int i = 0; i < n; ++i, ++code, ++k) {
                if (len > 8)
                    continue;
                // A len-bit code fills every look-ahead byte it prefixes: length 2, code 01 fills
                // entries 64 to 127.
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

} // namespace

bool jpegReadDht(const uint8_t* seg, size_t len, JpegHuffmanSlots& dc, JpegHuffmanSlots& ac) {
    size_t p = 0;
    while (p < len) {
        int tc = seg[p] >> 4;
        int th = seg[p] & 15;
        ++p;
        if (tc > 1 || th > 3 || len - p < 16)
            return false;
        const uint8_t* counts = seg + p;
        p += 16;
        int total = 0;
        for (int i = 0; i < 16; ++i)
            total += counts[i];
        // The symbols array holds 256 entries.
        if (total > 256 || len - p < size_t(total))
            return false;
        JpegHuffmanTable& t = tc == 0 ? dc[size_t(th)] : ac[size_t(th)];
        if (!buildHuffmanTable(t, counts, seg + p, total))
            return false;
        p += size_t(total);
    }
    return true;
}

} // namespace vesk
