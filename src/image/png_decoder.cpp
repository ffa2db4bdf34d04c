#include "image/png_decoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <zlib.h>

namespace vesk {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t readBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t readBe16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

struct IdatPiece {
    const uint8_t* data;
    uint32_t length;
};

struct PngInfo {
    bool haveHeader = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    int colourType = 0;
    int interlace = 0;
    int paletteCount = 0;
    std::array<uint8_t, 768> palette{};
    int alphaCount = 0;
    std::array<uint8_t, 256> alpha{};
    bool haveKey = false;
    uint16_t key[3] = {};
    std::vector<IdatPiece> idat;

    int samplesPerPixel() const {
        switch (colourType) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 1;
        }
    }
};

struct Pass {
    uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint32_t passExtent(uint32_t size, uint32_t start, uint32_t step) {
    return size <= start ? 0 : (size - start + step - 1) / step;
}

bool validDepth(int type, int depth) {
    switch (type) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

Result<void> readHeader(PngInfo& info, const uint8_t* d, uint32_t n, uint64_t maxPixels) {
    if (n != 13)
        return fail(Error::Corrupt);
    uint32_t w = readBe32(d);
    uint32_t h = readBe32(d + 4);
    if (w == 0 || h == 0)
        return fail(Error::Corrupt);
    if (w > kMaxImageSide || h > kMaxImageSide || uint64_t(w) * h > maxPixels)
        return fail(Error::TooLarge);
    int depth = d[8];
    int type = d[9];
    int interlace = d[12];
    if (interlace > 1 || !validDepth(type, depth))
        return fail(Error::Corrupt);
    info.haveHeader = true;
    info.width = w;
    info.height = h;
    info.depth = depth;
    info.colourType = type;
    info.interlace = interlace;
    return {};
}

uint64_t rowBytes(uint32_t passWidth, int bitsPerPixel) {
    return (uint64_t(passWidth) * uint64_t(bitsPerPixel) + 7) / 8;
}

// Inflates just the bytes the passes need: whatever the stream could still produce beyond that
// is never expanded, so a small file cannot balloon into gigabytes.
Result<LargeVector<uint8_t>> inflateImageData(const PngInfo& info, uint64_t need) {
    if (need > SIZE_MAX)
        return fail(Error::OutOfMemory);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return fail(Error::OutOfMemory);
    struct Guard {
        z_stream* zs;
        ~Guard() { inflateEnd(zs); }
    } guard{&zs};
    LargeVector<uint8_t> out;
    size_t have = 0;
    // Room for all of it is set aside at once (untouched, it costs no memory), so growing never
    // copies what is already inflated; deflate expands at most 1032-fold, so the reservation is
    // bounded by what the file could really produce, however large its header claims to be.
    uint64_t compressed = 0;
    for (const auto& piece : info.idat)
        compressed += piece.length;
    out.reserve(size_t(std::min<uint64_t>(need, compressed * 1032 + (1 << 16))));
    constexpr uint64_t kStep = uint64_t(4) << 20;
    out.resize(size_t(std::min<uint64_t>(need, 1 << 16)));
    bool ended = false;
    for (size_t piece = 0; piece < info.idat.size() && have < need && !ended; ++piece) {
        zs.next_in = const_cast<Bytef*>(info.idat[piece].data);
        zs.avail_in = info.idat[piece].length;
        while (have < need) {
            if (have == out.size())
                out.resize(size_t(std::min<uint64_t>(
                    need, uint64_t(out.size()) + std::min<uint64_t>(out.size(), kStep))));
            size_t room = std::min<size_t>(out.size() - have, UINT32_MAX);
            zs.next_out = out.data() + have;
            zs.avail_out = uInt(room);
            int rc = inflate(&zs, Z_NO_FLUSH);
            have += room - zs.avail_out;
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (rc == Z_MEM_ERROR)
                return fail(Error::OutOfMemory);
            if (rc == Z_BUF_ERROR && zs.avail_in == 0)
                break; // this piece is used up; go on with the next one
            if (rc != Z_OK)
                return fail(Error::Corrupt);
            if (zs.avail_in == 0 && zs.avail_out != 0)
                break;
        }
    }
    if (have < need)
        return fail(Error::Corrupt);
    return out;
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    int p = int(a) + b - c;
    int pa = std::abs(p - a);
    int pb = std::abs(p - b);
    int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    if (pb <= pc)
        return b;
    return c;
}

// Undoes the row's filter in place: a is the byte `unit` places to the left, p the byte above
// (from the prior row), c the byte above a. False for an unknown filter type.
bool unfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t len, size_t unit) {
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (size_t x = unit; x < len; ++x)
            row[x] = uint8_t(row[x] + row[x - unit]);
        return true;
    case 2:
        for (size_t x = 0; x < len; ++x)
            row[x] = uint8_t(row[x] + prior[x]);
        return true;
    case 3:
        for (size_t x = 0; x < len; ++x) {
            unsigned a = x >= unit ? row[x - unit] : 0;
            row[x] = uint8_t(row[x] + ((a + prior[x]) >> 1));
        }
        return true;
    case 4:
        for (size_t x = 0; x < len; ++x) {
            uint8_t a = x >= unit ? row[x - unit] : 0;
            uint8_t c = x >= unit ? prior[x - unit] : 0;
            row[x] = uint8_t(row[x] + paeth(a, prior[x], c));
        }
        return true;
    default:
        return false;
    }
}

// The samples of one unfiltered row, unpacked and scaled to 8 bits.
class RowSamples {
public:
    RowSamples(const uint8_t* row, int depth) : row_(row), depth_(depth) {}

    // Sample `index` at its own depth: most significant bits first below 8, big-endian at 16.
    uint32_t raw(uint32_t index) const {
        if (depth_ == 8)
            return row_[index];
        if (depth_ == 16)
            return readBe16(row_ + 2 * size_t(index));
        size_t bit = size_t(index) * depth_;
        unsigned shift = unsigned(8 - depth_ - int(bit % 8));
        return (row_[bit / 8] >> shift) & ((1u << depth_) - 1);
    }

    uint8_t scale(uint32_t s) const {
        switch (depth_) {
        case 1:
            return s ? 255 : 0;
        case 2:
            return uint8_t(s * 85);
        case 4:
            return uint8_t(s * 17);
        case 16:
            return uint8_t(s >> 8);
        default:
            return uint8_t(s);
        }
    }

    uint8_t scaled(uint32_t index) const { return scale(raw(index)); }

private:
    const uint8_t* row_;
    int depth_;
};

// Stores the pixels of one unfiltered row of a pass, image row y. False for a palette index
// outside the palette.
bool storeRow(const PngInfo& info, const uint8_t* row, uint32_t passWidth, const Pass& pass,
              uint32_t y, RgbaImage& out) {
    // The common layouts of photos and screenshots, copied without per-sample dispatch.
    if (info.depth == 8 && pass.dx == 1 &&
        (info.colourType == 6 || (info.colourType == 2 && !info.haveKey))) {
        uint8_t* px = out.pixel(pass.x0, y);
        if (info.colourType == 6) {
            std::memcpy(px, row, size_t(passWidth) * 4);
            return true;
        }
        const uint8_t* in = row;
        for (uint32_t j = 0; j < passWidth; ++j, px += 4, in += 3) {
            px[0] = in[0];
            px[1] = in[1];
            px[2] = in[2];
            px[3] = 255;
        }
        return true;
    }
    const RowSamples samples(row, info.depth);
    const uint32_t spp = uint32_t(info.samplesPerPixel());
    for (uint32_t j = 0; j < passWidth; ++j) {
        uint8_t* px = out.pixel(pass.x0 + j * pass.dx, y);
        const uint32_t base = j * spp;
        switch (info.colourType) {
        case 0: {
            uint32_t g = samples.raw(base);
            px[0] = px[1] = px[2] = samples.scale(g);
            px[3] = info.haveKey && g == info.key[0] ? 0 : 255;
            break;
        }
        case 2: {
            uint32_t r = samples.raw(base), g = samples.raw(base + 1), b = samples.raw(base + 2);
            px[0] = samples.scale(r);
            px[1] = samples.scale(g);
            px[2] = samples.scale(b);
            px[3] =
                info.haveKey && r == info.key[0] && g == info.key[1] && b == info.key[2] ? 0 : 255;
            break;
        }
        case 3: {
            uint32_t index = samples.raw(base);
            if (index >= uint32_t(info.paletteCount))
                return false;
            px[0] = info.palette[index * 3];
            px[1] = info.palette[index * 3 + 1];
            px[2] = info.palette[index * 3 + 2];
            px[3] = index < uint32_t(info.alphaCount) ? info.alpha[index] : 255;
            break;
        }
        case 4:
            px[0] = px[1] = px[2] = samples.scaled(base);
            px[3] = samples.scaled(base + 1);
            break;
        default:
            px[0] = samples.scaled(base);
            px[1] = samples.scaled(base + 1);
            px[2] = samples.scaled(base + 2);
            px[3] = samples.scaled(base + 3);
            break;
        }
    }
    return true;
}

// Unfilters the rows of one pass in place within `data` and stores their pixels.
Result<size_t> unfilterPass(LargeVector<uint8_t>& data, size_t offset, uint32_t passWidth,
                            uint32_t passHeight, const PngInfo& info, RgbaImage& out,
                            const Pass& pass) {
    const int bpp = info.samplesPerPixel() * info.depth;
    const size_t len = size_t(rowBytes(passWidth, bpp));
    const size_t unit = std::max(1, bpp / 8);
    std::vector<uint8_t> zeros(len, 0);
    const uint8_t* prior = zeros.data();
    // Rows above the prior one are never read again: they are given back as the pass goes on,
    // so the inflated data shrinks while the picture grows.
    size_t released = offset;
    const bool rowsInOrder = pass.dx == 1 && pass.dy == 1 && pass.x0 == 0 && pass.y0 == 0;
    for (uint32_t i = 0; i < passHeight; ++i) {
        if (data.size() - offset < 1 + len)
            return fail(Error::Corrupt);
        if (i >= 2 && i % 32 == 0) {
            const size_t priorStart = offset - (1 + len);
            releaseLargeBufferRange(data.data() + released, priorStart - released);
            released = priorStart;
        }
        const uint8_t filter = data[offset];
        uint8_t* row = data.data() + offset + 1;
        offset += 1 + len;
        if (!unfilterRow(filter, row, prior, len, unit))
            return fail(Error::Corrupt);
        prior = row;

        const uint32_t y = pass.y0 + i * pass.dy;
        // A picture filled top to bottom grows a row at a time (its storage was reserved), so
        // no page of it is touched before its row is decoded.
        if (rowsInOrder && out.pixels.size() < size_t(y + 1) * out.width * 4)
            out.pixels.resize(size_t(y + 1) * out.width * 4);
        if (!storeRow(info, row, passWidth, pass, y, out))
            return fail(Error::Corrupt);
    }
    return offset;
}

// tRNS is interpreted by the colour type of the IHDR read before it; cases it does not fit are
// ignored.
Result<void> readTransparency(PngInfo& info, const uint8_t* body, uint32_t n) {
    if (info.haveHeader && info.colourType == 3) {
        if (n > 256)
            return fail(Error::Corrupt);
        info.alphaCount = int(n);
        std::memcpy(info.alpha.data(), body, n);
    } else if (info.haveHeader && info.colourType == 2 && n == 6) {
        info.haveKey = true;
        for (int i = 0; i < 3; ++i)
            info.key[i] = readBe16(body + 2 * i);
    } else if (info.haveHeader && info.colourType == 0 && n == 2) {
        info.haveKey = true;
        info.key[0] = readBe16(body);
    }
    return {};
}

// The chunk walk, from offset 8 until IEND or fewer bytes than a chunk; every chunk's CRC is
// checked, known or not.
Result<void> readChunks(const uint8_t* d, size_t size, uint64_t maxPixels, PngInfo& info) {
    size_t pos = 8;
    bool lastWasIdat = false;
    while (size - pos >= 12) {
        uint32_t n = readBe32(d + pos);
        if (n > size || size - pos - 12 < n)
            return fail(Error::Corrupt);
        const uint8_t* type = d + pos + 4;
        const uint8_t* body = d + pos + 8;
        uint32_t crc = uint32_t(crc32(0, type, 4 + n));
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION // lets the fuzzer past the checksums
        if (crc != readBe32(body + n))
            return fail(Error::Corrupt);
#else
        (void)crc;
#endif
        pos += 12 + size_t(n);
        bool isIdat = std::memcmp(type, "IDAT", 4) == 0;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (auto r = readHeader(info, body, n, maxPixels); !r)
                return r;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            if (n % 3 != 0 || n > 768)
                return fail(Error::Corrupt);
            info.paletteCount = int(n / 3);
            std::memcpy(info.palette.data(), body, n);
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            if (auto r = readTransparency(info, body, n); !r)
                return r;
        } else if (isIdat) {
            if (!info.idat.empty() && !lastWasIdat)
                return fail(Error::Corrupt);
            info.idat.push_back({body, n});
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        lastWasIdat = isIdat;
    }
    if (!info.haveHeader || info.idat.empty())
        return fail(Error::Corrupt);
    return {};
}

Result<RgbaImage> decode(const uint8_t* d, size_t size, uint64_t maxPixels) {
    if (size < 8 || std::memcmp(d, kSignature, 8) != 0)
        return fail(Error::Corrupt);
    PngInfo info;
    if (auto r = readChunks(d, size, maxPixels, info); !r)
        return fail(r.error());

    const int bpp = info.samplesPerPixel() * info.depth;
    Pass single{0, 0, 1, 1};
    const Pass* passes = info.interlace ? kAdam7 : &single;
    const int passCount = info.interlace ? 7 : 1;
    uint64_t need = 0;
    for (int p = 0; p < passCount; ++p) {
        uint32_t pw = passExtent(info.width, passes[p].x0, passes[p].dx);
        uint32_t ph = passExtent(info.height, passes[p].y0, passes[p].dy);
        if (pw && ph)
            need += uint64_t(ph) * (1 + rowBytes(pw, bpp));
    }
    auto data = inflateImageData(info, need);
    if (!data)
        return fail(data.error());

    RgbaImage img;
    img.width = info.width;
    img.height = info.height;
    if (info.interlace)
        img.pixels.resize(size_t(info.width) * info.height * 4);
    else
        img.pixels.reserve(size_t(info.width) * info.height * 4);
    size_t offset = 0;
    for (int p = 0; p < passCount; ++p) {
        uint32_t pw = passExtent(info.width, passes[p].x0, passes[p].dx);
        uint32_t ph = passExtent(info.height, passes[p].y0, passes[p].dy);
        if (!pw || !ph)
            continue;
        auto next = unfilterPass(*data, offset, pw, ph, info, img, passes[p]);
        if (!next)
            return fail(next.error());
        offset = *next;
    }
    return img;
}

} // namespace

Result<RgbaImage> decodePng(std::string_view bytes, uint64_t maxPixels) {
    try {
        return decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), maxPixels);
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return fail(Error::OutOfMemory);
    }
}

} // namespace vesk
