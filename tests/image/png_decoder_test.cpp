/*
 * Builds PNG files in memory with zlib, then decodes them with decodePng and checks the result
 * against values computed independently. sampleAt gives every raw sample from a fixed formula.
 * buildRaw filters and interlaces these samples into the uncompressed stream, and buildPng wraps
 * that stream in signature, IHDR, optional PLTE, IDAT and IEND chunks. expectedPixel applies the
 * same formula plus the depth scaling of scaled, so the decoded RGBA can be compared exactly.
 * Separate tests cover tRNS keys and palette alpha, chunk ordering and CRCs, invalid headers and
 * data, and the peak memory used on a stream that would inflate far past what a 1x1 image needs.
 */
#include "image/png_decoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstring>

namespace vesk {
namespace {

// A small PNG writer for any colour type, depth and interlace method, cycling through the five
// filter types row by row so the decoder's unfiltering is exercised too.
struct PngSpec {
    // The fields are written straight into IHDR: depth in bits per sample, and colourType as the
    // PNG type number.
    uint32_t width = 5;
    uint32_t height = 3;
    int depth = 8;
    int colourType = 2;
    bool interlace = false;
    std::string extraBeforeIdat; // whole chunks
    // The compressed stream is cut into this many IDAT chunks of near-equal size.
    size_t idatPieces = 1;
    std::string between; // chunk bytes inserted between the IDAT pieces
    bool iend = true;
};

// RGB (type 2) has 3 samples, grey with alpha (type 4) has 2, RGBA (type 6) has 4, and grey (0)
// and palette (3) have one each.
int samplesPerPixel(int type) {
    return type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
}

// The raw sample value at pixel (x, y), channel c.
uint32_t sampleAt(const PngSpec& s, uint32_t x, uint32_t y, int c) {
    // This is the largest sample value at the depth, e.g. 15 at depth 4 and 65535 at depth 16.
    uint32_t maxValue = (1u << s.depth) - 1;
    // Palette indices stay below the 6 PLTE entries and below what the depth can hold: at depth 1
    // only 0 and 1 occur.
    if (s.colourType == 3)
        return (x + 2 * y) % std::min(6u, maxValue + 1); // palette of 6 entries
    // The mix of x, y and channel varies neighbouring samples. For example, x=1, y=0, c=0 at depth
    // 8 gives 37.
    return (x * 37 + y * 101 + uint32_t(c) * 53 + x * y * 7) % (maxValue + 1);
}

// The chunk is laid out as a big-endian length of the data alone, then type and data, then a
// big-endian CRC-32 over type and data.
std::string pngChunk(const char* type, std::string_view data) {
    std::string out;
    uint32_t n = uint32_t(data.size());
    for (int i = 3; i >= 0; --i)
        out.push_back(char(n >> (8 * i)));
    std::string body = std::string(type, 4) + std::string(data);
    out += body;
    uint32_t crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    for (int i = 3; i >= 0; --i)
        out.push_back(char(crc >> (8 * i)));
    return out;
}

uint8_t paethPredict(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // On ties, a is preferred, then b, as PNG's Paeth filter requires.
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Produces the uncompressed scanline stream: for each pass (seven Adam7 passes, or one covering
// every pixel), every row is a filter byte followed by the filtered row bytes.
std::string buildRaw(const PngSpec& s) {
    struct P {
        uint32_t x0, y0, dx, dy;
    };
    const P adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const P single{0, 0, 1, 1};
    const int spp = samplesPerPixel(s.colourType);
    const int bpp = spp * s.depth;
    // This is the byte distance to the same sample of the left neighbour. It is at least 1, so
    // sub-byte depths compare whole bytes.
    const size_t unit = std::max(1, bpp / 8);
    std::string raw;
    int rowCounter = 0;
    for (int p = 0; p < (s.interlace ? 7 : 1); ++p) {
        P pass = s.interlace ? adam7[p] : single;
        // The pass width is rounded up: width 5 in the pass starting at x0=4 with step 8 gives
        // (5-4+7)/8 = 1 column.
        uint32_t pw = s.width <= pass.x0 ? 0 : (s.width - pass.x0 + pass.dx - 1) / pass.dx;
        uint32_t ph = s.height <= pass.y0 ? 0 : (s.height - pass.y0 + pass.dy - 1) / pass.dy;
        // An empty pass contributes no rows and no filter bytes, which happens for 1x1 images in
        // every pass but the first.
        if (!pw || !ph)
            continue;
        // Row length is rounded up to whole bytes, e.g. 5 one-bit grey pixels take 1 byte.
        size_t len = (size_t(pw) * bpp + 7) / 8;
        // Each pass starts with an all-zero prior row, so the Up, Average and Paeth filters of its
        // first row see zeros above.
        std::vector<uint8_t> prior(len, 0);
        for (uint32_t j = 0; j < ph; ++j) {
            std::vector<uint8_t> row(len, 0);
            size_t bit = 0;
            for (uint32_t i = 0; i < pw; ++i)
                for (int c = 0; c < spp; ++c) {
                    uint32_t v = sampleAt(s, pass.x0 + i * pass.dx, pass.y0 + j * pass.dy, c);
                    if (s.depth == 16) {
                        row[bit / 8] = uint8_t(v >> 8);
                        row[bit / 8 + 1] = uint8_t(v);
                    } else if (s.depth == 8) {
                        row[bit / 8] = uint8_t(v);
                    } else {
                        // Sub-byte samples are packed from the most significant bit. At depth 2
                        // and bit 2, the value is shifted left by 8-2-2=4.
                        row[bit / 8] |= uint8_t(v << (8 - s.depth - bit % 8));
                    }
                    bit += size_t(s.depth);
                }
            // The counter runs across passes, so the filter types keep cycling 0 to 4 through
            // every row of the image.
            int filter = rowCounter++ % 5;
            raw.push_back(char(filter));
            for (size_t x = 0; x < len; ++x) {
                int a = x >= unit ? row[x - unit] : 0;
                int b = prior[x];
                int c = x >= unit ? prior[x - unit] : 0;
                // Average rounds down, and the subtraction below wraps modulo 256, matching how
                // PNG filters bytes.
                int pred = filter == 0   ? 0
                           : filter == 1 ? a
                           : filter == 2 ? b
                           : filter == 3 ? (a + b) / 2
                                         : paethPredict(a, b, c);
                raw.push_back(char(uint8_t(row[x] - pred)));
            }
            prior = row;
        }
    }
    return raw;
}

std::string buildPng(const PngSpec& s) {
    std::string raw = buildRaw(s);
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    z.resize(size);
    std::string header;
    for (uint32_t v : {s.width, s.height})
        for (int i = 3; i >= 0; --i)
            header.push_back(char(v >> (8 * i)));
    // The two zero bytes are the only compression and filter methods PNG defines.
    header += {char(s.depth), char(s.colourType), 0, 0, char(s.interlace ? 1 : 0)};
    std::string out("\x89PNG\r\n\x1a\n", 8);
    out += pngChunk("IHDR", header);
    if (s.colourType == 3) {
        std::string palette;
        for (int i = 0; i < 6; ++i)
            palette += {char(i * 40), char(255 - i * 40), char(i * 7)};
        out += pngChunk("PLTE", palette);
    }
    out += s.extraBeforeIdat;
    // The piece size is rounded up: 100 bytes in 7 pieces gives 15-byte chunks, the last holding
    // 10.
    size_t piece = (z.size() + s.idatPieces - 1) / s.idatPieces;
    for (size_t at = 0, n = 0; at < z.size(); at += piece, ++n) {
        // The between bytes go only between IDAT chunks, never before the first.
        if (n > 0)
            out += s.between;
        out += pngChunk("IDAT", std::string_view(z).substr(at, piece));
    }
    if (s.iend)
        out += pngChunk("IEND", "");
    return out;
}

// These multipliers map each depth's range onto 0..255 (3×85 and 15×17 both give 255), and 16-bit
// samples keep their high byte.
uint8_t scaled(uint32_t v, int depth) {
    switch (depth) {
    case 1:
        return v ? 255 : 0;
    case 2:
        return uint8_t(v * 85);
    case 4:
        return uint8_t(v * 17);
    case 16:
        return uint8_t(v >> 8);
    default:
        return uint8_t(v);
    }
}

std::array<uint8_t, 4> expectedPixel(const PngSpec& s, uint32_t x, uint32_t y) {
    auto v = [&](int c) {
        return scaled(sampleAt(s, x, y, c), s.depth);
    };
    switch (s.colourType) {
    case 0:
        return {v(0), v(0), v(0), 255};
    case 2:
        return {v(0), v(1), v(2), 255};
    case 3: {
        uint32_t i = sampleAt(s, x, y, 0);
        // This repeats buildPng's PLTE formula for the palette entry with index i.
        return {uint8_t(i * 40), uint8_t(255 - i * 40), uint8_t(i * 7), 255};
    }
    case 4:
        return {v(0), v(0), v(0), v(1)};
    default:
        return {v(0), v(1), v(2), v(3)};
    }
}

// Walks through every colour type and depth pair PNG allows, with and without interlace. The 1x1
// and 33x2 sizes leave some Adam7 passes empty.
TEST(PngDecoder, EveryColourTypeDepthAndInterlace) {
    const std::pair<int, std::vector<int>> table[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {5, 3}, {13, 9}, {33, 2}};
    for (const auto& [type, depths] : table)
        for (int depth : depths)
            for (bool interlace : {false, true})
                for (auto [w, h] : sizes) {
                    PngSpec s;
                    s.width = w;
                    s.height = h;
                    s.colourType = type;
                    s.depth = depth;
                    s.interlace = interlace;
                    SCOPED_TRACE(testing::Message()
                                 << "type " << type << " depth " << depth << " interlace "
                                 << interlace << " " << w << "x" << h);
                    auto img = decodePng(buildPng(s));
                    ASSERT_TRUE(img.has_value()) << errorName(img.error());
                    ASSERT_EQ(img->width, w);
                    ASSERT_EQ(img->height, h);
                    for (uint32_t y = 0; y < h; ++y)
                        for (uint32_t x = 0; x < w; ++x) {
                            auto e = expectedPixel(s, x, y);
                            ASSERT_EQ(0, std::memcmp(img->pixel(x, y), e.data(), 4))
                                << "at " << x << "," << y;
                        }
                }
}

TEST(PngDecoder, TransparencyFromTrns) {
    // Grey key: the raw 16-bit sample must match exactly.
    PngSpec grey;
    grey.colourType = 0;
    grey.depth = 16;
    // The key is the raw 16-bit sample of pixel (2,1), not its scaled 8-bit value. Any other pixel
    // with the same raw value must turn clear as well.
    uint32_t key = sampleAt(grey, 2, 1, 0);
    grey.extraBeforeIdat = pngChunk("tRNS", std::string{char(key >> 8), char(key & 0xFF)});
    auto g = decodePng(buildPng(grey));
    ASSERT_TRUE(g.has_value());
    for (uint32_t y = 0; y < grey.height; ++y)
        for (uint32_t x = 0; x < grey.width; ++x)
            EXPECT_EQ(g->pixel(x, y)[3], sampleAt(grey, x, y, 0) == key ? 0 : 255);

    PngSpec rgb;
    rgb.colourType = 2;
    rgb.depth = 16;
    std::string k;
    for (int c = 0; c < 3; ++c) {
        uint32_t v = sampleAt(rgb, 4, 2, c);
        k += {char(v >> 8), char(v & 0xFF)};
    }
    rgb.extraBeforeIdat = pngChunk("tRNS", k);
    auto r = decodePng(buildPng(rgb));
    ASSERT_TRUE(r.has_value());
    // The key holds all three channels of pixel (4,2), and pixel (3,2) differs from it in red, so
    // it stays opaque.
    EXPECT_EQ(r->pixel(4, 2)[3], 0);
    EXPECT_EQ(r->pixel(3, 2)[3], 255);

    PngSpec pal;
    pal.colourType = 3;
    pal.depth = 4;
    // This tRNS has only two entries. Indices 0, 1 and 2 fall at x = 0, 1 and 2 of row 0, since
    // the index is (x+2y)%6.
    pal.extraBeforeIdat = pngChunk("tRNS", std::string("\x10\x20", 2));
    auto p = decodePng(buildPng(pal));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->pixel(0, 0)[3], 0x10); // index 0
    EXPECT_EQ(p->pixel(1, 0)[3], 0x20); // index 1
    EXPECT_EQ(p->pixel(2, 0)[3], 255);  // index 2: no alpha given
}

TEST(PngDecoder, ChunkLayoutRules) {
    PngSpec s;
    s.width = 40;
    s.height = 30;
    auto one = decodePng(buildPng(s));
    ASSERT_TRUE(one.has_value());

    s.idatPieces = 7;
    auto many = decodePng(buildPng(s));
    ASSERT_TRUE(many.has_value());
    // Splitting IDAT must not change any pixel.
    EXPECT_EQ(many->pixels, one->pixels);

    s.iend = false;
    auto noEnd = decodePng(buildPng(s));
    ASSERT_TRUE(noEnd.has_value());
    EXPECT_EQ(noEnd->pixels, one->pixels);

    s.iend = true;
    s.between = pngChunk("tEXt", std::string("a\0b", 3));
    // An ancillary chunk between IDAT pieces breaks their required run of consecutive chunks.
    EXPECT_EQ(decodePng(buildPng(s)).error(), Error::Corrupt);

    // Unknown and colour chunks are skipped; a flipped byte anywhere breaks the CRC.
    PngSpec extra;
    extra.extraBeforeIdat =
        pngChunk("gAMA", std::string("\x00\x00\xB1\x8F", 4)) + pngChunk("prVt", "private data");
    std::string file = buildPng(extra);
    ASSERT_TRUE(decodePng(file).has_value());
    // Flips one bit in every fifth byte after the signature, so length, type, data and CRC fields
    // are all hit. Each change must make decoding fail.
    for (size_t i = 8; i < file.size(); i += 5) {
        std::string bad = file;
        bad[i] = char(bad[i] ^ 0x01);
        EXPECT_FALSE(decodePng(bad).has_value()) << "byte " << i;
    }
}

TEST(PngDecoder, RejectsBadHeadersAndData) {
    // Builds a file from a bare IHDR with the given fields, followed by one fixed IDAT, so only
    // the header decides each outcome below.
    auto withHeader = [](uint32_t w, uint32_t h, int depth, int type, int interlace) {
        std::string header;
        for (uint32_t v : {w, h})
            for (int i = 3; i >= 0; --i)
                header.push_back(char(v >> (8 * i)));
        header += {char(depth), char(type), 0, 0, char(interlace)};
        return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
               pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    };
    EXPECT_EQ(decodePng(withHeader(40000, 1, 8, 2, 0)).error(), Error::TooLarge);
    EXPECT_EQ(decodePng(withHeader(0, 1, 8, 2, 0)).error(), Error::Corrupt);
    EXPECT_EQ(decodePng(withHeader(1, 1, 8, 5, 0)).error(), Error::Corrupt);
    EXPECT_EQ(decodePng(withHeader(1, 1, 16, 3, 0)).error(), Error::Corrupt);
    EXPECT_EQ(decodePng(withHeader(1, 1, 8, 2, 2)).error(), Error::Corrupt);
    EXPECT_EQ(decodePng(withHeader(2000, 2000, 8, 2, 0)).error(), Error::Corrupt); // too short
    // Given a limit of 99, a 10x10 image of 100 pixels is TooLarge.
    EXPECT_EQ(decodePng(withHeader(10, 10, 8, 2, 0), 99).error(), Error::TooLarge);

    // Palette index 9 with 6 entries.
    PngSpec pal;
    pal.colourType = 3;
    pal.depth = 4;
    std::string file = buildPng(pal);
    ASSERT_TRUE(decodePng(file).has_value());
    PngSpec bigIndex = pal;
    std::string raw = buildRaw(pal);
    raw[1] = char(0x90); // first row, filter None (row 0), pixel 0 -> index 9
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    z.resize(size);
    // Steps back over the 4-byte length field so that the original IDAT and everything after it
    // are replaced.
    size_t idat = file.find("IDAT") - 4;
    std::string bad = file.substr(0, idat) + pngChunk("IDAT", z) + pngChunk("IEND", "");
    EXPECT_EQ(decodePng(bad).error(), Error::Corrupt);

    // An unknown filter type.
    raw = buildRaw(pal);
    // The first row's filter byte is set to 5, but only types 0 to 4 exist.
    raw[0] = 5;
    size = compressBound(uLong(raw.size()));
    z.assign(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    z.resize(size);
    bad = file.substr(0, idat) + pngChunk("IDAT", z) + pngChunk("IEND", "");
    EXPECT_EQ(decodePng(bad).error(), Error::Corrupt);

    // Every prefix fails cleanly or decodes.
    PngSpec inter;
    inter.width = 19;
    inter.height = 11;
    inter.interlace = true;
    inter.colourType = 6;
    inter.idatPieces = 3;
    std::string whole = buildPng(inter);
    for (size_t n = 0; n < whole.size(); ++n)
        (void)decodePng(std::string_view(whole).substr(0, n));
}

long maxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // The peak resident size never decreases, so its rise across one call bounds what that call
    // held at once.
    return u.ru_maxrss;
}

// A 1x1 image whose stream would inflate to 512 MiB: only the two bytes the image needs are
// inflated.
TEST(PngDecoder, StopsInflatingOnceTheImageIsComplete) {
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
    std::vector<uint8_t> zeros(1 << 20, 0);
    std::string z;
    std::vector<uint8_t> out(1 << 16);
    // Feeds 512 blocks of 1 MiB of zeros and finishes the stream on the last one. The inner loop
    // drains output for as long as the output buffer comes back full.
    for (int i = 0; i < 512; ++i) {
        zs.next_in = zeros.data();
        zs.avail_in = uInt(zeros.size());
        int flush = i == 511 ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            deflate(&zs, flush);
            z.append(reinterpret_cast<char*>(out.data()), out.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    std::string header("\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00", 13);
    std::string file = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
                       pngChunk("IDAT", z) + pngChunk("IEND", "");
    long before = maxRssKb();
    auto img = decodePng(file);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->pixel(0, 0)[0], 0);
    // The peak may grow by less than 64×1024 units, far below the 512 MiB the whole stream would
    // inflate to.
    EXPECT_LT(maxRssKb() - before, 64 * 1024);
}

} // namespace
} // namespace vesk
