/*
 * Encodes bytes as padded base64 and decodes it back strictly. Encoding turns each three bytes
 * into four characters and pads a short last group with '='; decoding checks the padding and
 * length, then shifts six bits per character into an accumulator and emits a byte whenever eight
 * bits are ready.
 */
#include "base/base64.h"

#include <array>

namespace vesk {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet map to -1, which the decoder rejects.
constexpr std::array<int8_t, 256> makeReverse() {
    std::array<int8_t, 256> table{};
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr std::array<int8_t, 256> kReverse = makeReverse();

} // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.resize(base64Length(bytes.size()));
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    // One byte left gives two characters and "==" (the byte 0x4D gives "TQ=="); two bytes left
    // give three characters and "=".
    if (n - i == 1) {
        uint32_t v = uint32_t(in[i]) << 16;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (n - i == 2) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = '=';
    }
    return out;
}

Result<std::string> base64Decode(std::string_view text) {
    // Padding only at the very end, at most two characters, and only where it completes a group.
    size_t len = text.size();
    size_t pad = 0;
    while (len > 0 && text[len - 1] == '=' && pad < 2) {
        --len;
        ++pad;
    }
    // Padded text must be a whole number of four-character groups; unpadded text may end short,
    // but a last group of one character holds only six bits and cannot make a byte.
    if (pad > 0 && (len + pad) % 4 != 0)
        return fail(Error::Corrupt);
    if (len % 4 == 1)
        return fail(Error::Corrupt);
    std::string out;
    // Three bytes per full group, plus at most two from a short last group.
    out.reserve(len / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < len; ++i) {
        int8_t v = kReverse[static_cast<unsigned char>(text[i])];
        if (v < 0)
            return fail(Error::Corrupt);
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits of a short final group must be zero, so every text has one decoding.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return fail(Error::Corrupt);
    return out;
}

} // namespace vesk
