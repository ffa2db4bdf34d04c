// The Huffman tables of a JPEG file: read from DHT segments, with canonical codes (T.81 Annex C)
// and an 8-bit look-ahead that decodes every code of up to 8 bits with one lookup.
// A piece of the JPEG decoder, private to the image module.
#pragma once

#include "image/jpeg_bit_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk {

struct JpegHuffmanTable {
    bool defined = false; // an empty slot matches no code
    int count = 0;
    std::array<uint8_t, 256> symbols{};
    // Look-ahead on the next 8 bits: code length (0 = not covered) and symbol.
    std::array<uint8_t, 256> lookLength{};
    std::array<uint8_t, 256> lookSymbol{};
    // For lengths 1..16: the largest code (-1 when none) and symbol index minus first code.
    std::array<int32_t, 17> maxCode{};
    std::array<int32_t, 17> valueOffset{};
};

using JpegHuffmanSlots = std::array<JpegHuffmanTable, 4>;

// Reads the tables of one DHT segment (without its length) into the DC or AC slot each names;
// false when the segment is malformed (bad class or slot, too many or missing symbols, more codes
// of a length than the code space holds).
bool jpegReadDht(const uint8_t* seg, size_t len, JpegHuffmanSlots& dc, JpegHuffmanSlots& ac);

// The next symbol; false when no code of up to 16 bits matches, or the input ends.
inline bool jpegHuffmanDecode(JpegBitReader& bits, const JpegHuffmanTable& t, int& symbol) {
    if (!t.defined)
        return false;
    if (bits.count < 16)
        bits.refill();
    if (bits.count >= 8) {
        unsigned peek = unsigned(bits.buffer >> (bits.count - 8)) & 0xFF;
        if (int len = t.lookLength[peek]) {
            bits.count -= len;
            symbol = t.lookSymbol[peek];
            return true;
        }
    }
    int32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        uint32_t bit = 0;
        if (!bits.getBits(1, bit))
            return false;
        code = code * 2 + int32_t(bit);
        if (t.maxCode[len] >= 0 && code <= t.maxCode[len]) {
            int32_t index = t.valueOffset[len] + code;
            if (index < 0 || index >= t.count)
                return false;
            symbol = t.symbols[size_t(index)];
            return true;
        }
    }
    return false;
}

} // namespace vesk
