// Reading the entropy-coded data of a JPEG scan: bits most significant first, the stuffed byte
// after a data FF skipped, and 1-bits for every bit asked for once a marker is met (the reader
// stays on the marker). Used by every read of a scan, so everything here is inline.
// A piece of the JPEG decoder, private to the image module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

struct JpegBitReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0; // the next byte to load
    uint64_t buffer = 0;
    int count = 0; // bits in the buffer not yet taken
    bool markerMet = false;

    // Drops the bits left over and starts afresh at `at`.
    void start(size_t at) {
        pos = at;
        clear();
    }
    void clear() {
        buffer = 0;
        count = 0;
        markerMet = false;
    }

    // Loads one byte, or the 1-bits of a marker. False at the end of the input.
    bool fillByte() {
        uint32_t b = 0xFF;
        if (!markerMet) {
            if (pos >= size)
                return false;
            b = data[pos];
            if (b != 0xFF) {
                ++pos;
            } else if (pos + 1 >= size) {
                ++pos; // a trailing FF is data
            } else if (data[pos + 1] == 0x00) {
                pos += 2;
            } else {
                markerMet = true; // stay on the marker; 1-bits from here on
            }
        }
        buffer = (buffer << 8) | b;
        count += 8;
        return true;
    }

    // Loads whole bytes while they fit; stops early at the end of the input, so running out is
    // an error only when the bits are actually needed.
    void refill() {
        while (count <= 48 && fillByte()) {
        }
    }

    // The next n raw bits (n up to 16); false when the input ends first.
    bool getBits(int n, uint32_t& out) {
        if (count < n) {
            refill();
            if (count < n)
                return false;
        }
        count -= n;
        out = uint32_t(buffer >> count) & ((1u << n) - 1);
        return true;
    }

    // n bits as a signed value: a leading 0 bit makes it v - 2^n + 1.
    bool receiveExtend(int n, int32_t& out) {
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

    // The restart marker due at the read position (any of RST0 to RST7): consumed with the bits
    // left over. False when something else stands there.
    bool takeRestartMarker() {
        clear();
        if (size - pos < 2 || data[pos] != 0xFF || data[pos + 1] < 0xD0 || data[pos + 1] > 0xD7)
            return false;
        pos += 2;
        return true;
    }
};

} // namespace vesk
