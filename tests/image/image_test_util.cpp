/*
 * Shared helpers for the image tests: scratch folders under the run folder, raw file reading and
 * writing, shell commands that return their exit code, and deterministic pictures, one smooth and
 * photo-like and one of seeded noise. PNM files carry pictures to and from outside tools, and
 * compare measures the per-channel difference between two pictures. The rest builds image files
 * byte by byte: a baseline JPEG of flat blocks described by a spec, plus header-only JPEGs and
 * short PNGs that declare large sizes with very little data.
 */
#include "image_test_util.h"

#include "support/test_folder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <zlib.h>

namespace vesk::imagetest {

// Every scratch path lies in the shared run folder, with the prefix image- in front of the name.
std::string scratchPath(const std::string& name) {
    return test::runFolder() + "/image-" + name;
}

// Removes anything left from an earlier run before creating the folder again, so it always starts
// empty.
std::string scratchDir(const std::string& name) {
    std::string dir = scratchPath(name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Reads the file as raw bytes; a file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), std::streamsize(data.size()));
}

// std::system returns a wait status: a normal exit gives the command's exit code, and any other
// ending, such as a signal, gives -1.
int run(const std::string& command) {
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Smooth gradients with sine and cosine ripples; seed shifts the phase of the red and green
// ripples. Values stay inside 0 to 255: red runs from 10 to 240, green from 20 to 230 and blue
// from 48 to 208.
RgbaImage syntheticPhoto(uint32_t width, uint32_t height, uint32_t seed) {
    RgbaImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = img.pixel(x, y);
            double fx = double(x) / width, fy = double(y) / height;
            p[0] = uint8_t(std::lround(40 + 170 * fx + 30 * std::sin((x + seed) / 9.0)));
            p[1] = uint8_t(std::lround(50 + 150 * fy + 30 * std::cos((y + 2 * seed) / 7.0)));
            p[2] = uint8_t(std::lround(128 + 80 * std::sin(x / 13.0) * std::cos(y / 11.0)));
            p[3] = 255;
        }
    return img;
}

// Each colour byte is the low 8 bits of a Mersenne Twister draw, so the same seed always gives the
// same picture; alpha stays 255.
RgbaImage noise(uint32_t width, uint32_t height, uint32_t seed) {
    RgbaImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(size_t(width) * height * 4);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = i % 4 == 3 ? 255 : uint8_t(rng());
    return img;
}

// With grey set it writes a P5 file from the red byte alone; otherwise it writes P6 with red,
// green and blue and drops alpha.
void writePnm(const std::string& path, const RgbaImage& image, bool grey) {
    std::string out = (grey ? "P5\n" : "P6\n") + std::to_string(image.width) + " " +
                      std::to_string(image.height) + "\n255\n";
    for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
        const uint8_t* p = image.pixels.data() + i * 4;
        if (grey)
            out.push_back(char(p[0]));
        else
            out.append(reinterpret_cast<const char*>(p), 3);
    }
    writeAll(path, out);
}

// Reads binary P5 or P6 into RGBA; any other kind, or pixel data shorter than the header promises,
// returns a default-built image.
RgbaImage readPnm(const std::string& path) {
    std::string data = readAll(path);
    RgbaImage img;
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6'))
        return img;
    bool grey = data[1] == '5';
    size_t pos = 2;
    auto number = [&]() {
        while (pos < data.size() && std::isspace(uint8_t(data[pos])))
            ++pos;
        size_t v = 0;
        while (pos < data.size() && std::isdigit(uint8_t(data[pos])))
            v = v * 10 + size_t(data[pos++] - '0');
        return v;
    };
    size_t w = number(), h = number();
    // The third number is the maximum value, read and ignored; the ++pos below skips the single
    // whitespace byte before the pixels.
    number();
    ++pos;
    size_t channels = grey ? 1 : 3;
    if (data.size() - pos < w * h * channels)
        return img;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.pixels.resize(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
        const auto* s = reinterpret_cast<const uint8_t*>(data.data() + pos + i * channels);
        uint8_t* d = img.pixels.data() + i * 4;
        d[0] = s[0];
        // Each grey sample is copied into all three colour channels.
        d[1] = grey ? s[0] : s[1];
        d[2] = grey ? s[0] : s[2];
        d[3] = 255;
    }
    return img;
}

// Compares colour channels only; a's alpha bytes just clear opaque when any of them is not 255.
// mean is the average absolute difference over all colour bytes, and max is the largest single
// difference.
Difference compare(const RgbaImage& a, const RgbaImage& b) {
    Difference d;
    d.sameSize = a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size();
    if (!d.sameSize)
        return d;
    uint64_t sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) {
            d.opaque &= a.pixels[i] == 255;
            continue;
        }
        int diff = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        sum += unsigned(diff);
        d.max = std::max(d.max, diff);
        ++n;
    }
    d.mean = n ? double(sum) / double(n) : 0;
    return d;
}

} // namespace vesk::imagetest

#include "image/jpeg_tables.h"

namespace vesk::imagetest {

// Builds a baseline JPEG in which every 8 × 8 block is flat: only DC coefficients, with each
// block's AC part ended at once. blockValues[c][b] is component c's sample value in block b,
// counted in raster order.
std::string buildFlatJpeg(const FlatJpeg& spec) {
    std::string out("\xFF\xD8", 2);
    auto be16 = [&](size_t v) {
        out.push_back(char(v >> 8));
        out.push_back(char(v & 0xFF));
    };
    // The Adobe APP14 segment is added only when adobeTransform is zero or more, and that value
    // becomes its last byte.
    if (spec.adobeTransform >= 0) {
        out += std::string("\xFF\xEE", 2);
        be16(14);
        out += "Adobe";
        out += std::string("\x00\x64\x00\x00\x00\x00", 6);
        out.push_back(char(spec.adobeTransform));
    }
    // A single quantisation table of 64 ones, so coefficients are stored unscaled.
    out += std::string("\xFF\xDB\x00\x43\x00", 5);
    out.append(64, '\x01');
    const size_t nf = spec.blockValues.size();
    out += std::string("\xFF\xC0", 2);
    be16(8 + 3 * nf);
    out.push_back(8);
    be16(spec.height);
    be16(spec.width);
    out.push_back(char(nf));
    // Each component gets id i + 1, 1 × 1 sampling and quantisation table sofTq.
    for (size_t i = 0; i < nf; ++i) {
        out.push_back(char(i + 1));
        out.push_back(0x11);
        out.push_back(char(spec.sofTq));
    }
    std::vector<uint8_t> dcCounts = spec.dcCounts;
    // An empty dcCounts means the standard DC luminance counts; any symbol bytes past the 12
    // standard ones are written as 0.
    if (dcCounts.empty())
        dcCounts.assign(kJpegDcLumaCounts, kJpegDcLumaCounts + 16);
    int dcTotal = 0;
    for (uint8_t c : dcCounts)
        dcTotal += c;
    out += std::string("\xFF\xC4", 2);
    be16(2 + 17 + size_t(dcTotal));
    out.push_back(0x00);
    out.append(dcCounts.begin(), dcCounts.end());
    for (int i = 0; i < dcTotal; ++i)
        out.push_back(char(i < 12 ? kJpegDcLumaSymbols[i] : 0));
    out += std::string("\xFF\xC4", 2);
    be16(2 + 17 + 162);
    out.push_back(0x10);
    out.append(reinterpret_cast<const char*>(kJpegAcLumaCounts), 16);
    out.append(reinterpret_cast<const char*>(kJpegAcLumaSymbols), 162);
    out += std::string("\xFF\xDA", 2);
    be16(6 + 2 * nf);
    out.push_back(char(nf));
    for (size_t i = 0; i < nf; ++i) {
        out.push_back(char(i + 1));
        // DC table sosTd goes in the high nibble and AC table 0 in the low one.
        out.push_back(char(spec.sosTd << 4));
    }
    out += std::string("\x00\x3F\x00", 3);

    // Canonical DC luminance codes (Annex K) and the AC end-of-block code 1010.
    uint16_t dcCode[12];
    uint8_t dcLen[12];
    {
        // Canonical Huffman: codes of one length count up one by one, and each step to the next
        // length shifts the code left by one. The codes always come from the standard tables, even
        // when dcCounts was changed.
        uint16_t code = 0;
        int k = 0;
        for (int len = 1; len <= 16; ++len) {
            for (int i = 0; i < kJpegDcLumaCounts[len - 1]; ++i, ++k, ++code) {
                dcCode[kJpegDcLumaSymbols[k]] = code;
                dcLen[kJpegDcLumaSymbols[k]] = uint8_t(len);
            }
            code = uint16_t(code << 1);
        }
    }
    uint32_t acc = 0;
    int count = 0;
    // Appends the low n bits of v, most significant first, and flushes whole bytes; each 0xFF byte
    // gets a stuffed 0 after it.
    auto bits = [&](uint32_t v, int n) {
        acc = (acc << n) | (v & ((1u << n) - 1));
        count += n;
        while (count >= 8) {
            uint8_t b = uint8_t(acc >> (count - 8));
            out.push_back(char(b));
            if (b == 0xFF)
                out.push_back(0);
            count -= 8;
        }
    };
    std::vector<int> prediction(nf, 0);
    // Each side is rounded up to a multiple of 8 blocks' worth: a 20 × 9 image has 3 × 2 = 6
    // blocks per component.
    size_t blocks = size_t((spec.width + 7) / 8) * ((spec.height + 7) / 8);
    for (size_t b = 0; b < blocks; ++b)
        for (size_t c = 0; c < nf; ++c) {
            // Shift the level by 128 and multiply by 8, the DC coefficient of a flat block under
            // unit quantisation; a value of 200 gives 72 × 8 = 576, coded as a difference from the
            // component's previous block.
            int dc = (int(spec.blockValues[c][b]) - 128) * 8;
            int diff = dc - prediction[c];
            prediction[c] = dc;
            // The category is the bit length of the absolute difference: 576 has 10 bits, so it
            // falls in category 10.
            int mag = std::abs(diff), cat = 0;
            while (mag) {
                ++cat;
                mag >>= 1;
            }
            bits(dcCode[cat], dcLen[cat]);
            // A negative difference is sent as diff - 1 in cat bits: -3 in category 2 sends the
            // low bits of -4, binary 00.
            if (cat)
                bits(uint32_t(diff < 0 ? diff - 1 : diff), cat);
            bits(0xA, 4);
        }
    // Pads the last partial byte with 1 bits: 3 bits pending take five ones.
    if (count)
        bits((1u << (8 - count)) - 1, 8 - count);
    // Without EOI the stream simply stops after the scan data.
    if (spec.eoi)
        out += std::string("\xFF\xD9", 2);
    return out;
}

namespace {

// The length field counts its own two bytes, so it is the body size plus 2, big-endian.
void appendSegment(std::string& out, uint8_t marker, const std::string& body) {
    out += char(0xFF);
    out += char(marker);
    out += char((body.size() + 2) >> 8);
    out += char((body.size() + 2) & 0xFF);
    out += body;
}

// A PNG chunk: the big-endian body length, the four-letter type and the body, then a CRC-32 over
// the type and body only.
void appendPngChunk(std::string& out, const char* type, const std::string& body) {
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char(v >> shift);
    };
    be32(uint32_t(body.size()));
    const std::string typed = type + body;
    out += typed;
    be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

} // namespace

// A one-component JPEG declaring width × height whose scan headers follow one another with no
// entropy-coded data, then EOI, so the file stays a few hundred bytes whatever size it declares.
std::string emptyScanJpeg(uint32_t width, uint32_t height, int scans, bool progressive) {
    std::string out("\xFF\xD8", 2);
    appendSegment(out, 0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    appendSegment(out, progressive ? 0xC2 : 0xC0,
                  std::string{8, char(height >> 8), char(height), char(width >> 8), char(width), 1,
                              1, 0x11, 0});
    // Two codes of length 1, so that 0 and 1 both decode: to symbol 0 (DC difference 0; for AC an
    // end of block, or an end-of-band run of 1).
    const std::string table = std::string("\x02") + std::string(15, '\0') + std::string(2, '\0');
    appendSegment(out, 0xC4, '\x00' + table + '\x10' + table);
    // Baseline scans cover coefficients 0 to 63; in progressive mode the first scan carries DC
    // only, 0 to 0, and each later scan carries AC, 1 to 63.
    for (int i = 0; i < scans; ++i) {
        const bool ac = progressive && i > 0;
        const char end = ac || !progressive ? 63 : 0;
        appendSegment(out, 0xDA, std::string{1, 1, 0, char(ac ? 1 : 0), end, 0});
    }
    out += std::string("\xFF\xD9", 2);
    return out;
}

// A grey 1-bit PNG whose IDAT holds just four zero rows, whatever height the header declares.
std::string truncatedPng(uint32_t width, uint32_t height) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char(v >> shift);
    header += std::string{1, 0, 0, 0, 0}; // depth 1, grey, no interlace
    appendPngChunk(out, "IHDR", header);
    // Each row is a filter byte plus one byte per 8 pixels: a width of 32768 gives 4097 bytes per
    // row, 16388 for the four rows.
    const std::string rows(4 * (1 + (width + 7) / 8), '\0');
    // compressBound gives the worst-case size, and data is then cut down to what compress actually
    // wrote.
    uLongf size = compressBound(uLong(rows.size()));
    std::string data(size, '\0');
    compress(reinterpret_cast<Bytef*>(data.data()), &size,
             reinterpret_cast<const Bytef*>(rows.data()), uLong(rows.size()));
    data.resize(size);
    appendPngChunk(out, "IDAT", data);
    appendPngChunk(out, "IEND", "");
    return out;
}

} // namespace vesk::imagetest
