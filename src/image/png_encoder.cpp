/*
 * Chooses RGB or RGBA by scanning the alpha bytes, writes the signature and IHDR, then streams
 * each row through one deflate stream straight into the file string behind a placeholder IDAT
 * header. The `feed` lambda owns the output buffer: it doubles the string when full and stops once
 * the file plus its fixed trailer would pass `maxFileBytes`. After the stream ends, the IDAT
 * length is patched in place, its CRC appended, then IEND.
 */
#include "image/png_encoder.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <zlib.h>

namespace vesk {

namespace {

void appendBe32(std::string& out, uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

void pngWriteChunk(std::string& out, const char* type, std::string_view data) {
    appendBe32(out, uint32_t(data.size()));
    size_t typeAt = out.size();
    out.append(type, 4);
    out.append(data);
    auto* start = reinterpret_cast<const Bytef*>(out.data() + typeAt);
    // The CRC covers the type and data but not the length; its pointer is taken after the appends,
    // so a reallocation cannot leave it stale.
    appendBe32(out, uint32_t(crc32_z(0, start, 4 + data.size())));
}

Result<std::string> encode(const RgbaImage& image, size_t maxFileBytes) {
    const size_t pixelCount = size_t(image.width) * image.height;
    bool hasAlpha = false;
    // The scan stops at the first alpha byte that is not 255; an image fully opaque to the end is
    // written as RGB.
    for (size_t i = 0; i < pixelCount; ++i)
        if (image.pixels[i * 4 + 3] != 255) {
            hasAlpha = true;
            break;
        }
    const int channels = hasAlpha ? 4 : 3;

    std::string file("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    appendBe32(header, image.width);
    appendBe32(header, image.height);
    header.push_back(8);
    header.push_back(char(hasAlpha ? 6 : 2));
    // Compression method, filter method and interlace method, all 0.
    header.append(3, '\0');
    pngWriteChunk(file, "IHDR", header);

    z_stream zs{};
    // A window of 15 bits with the default wrapper gives the zlib stream that PNG's IDAT data must
    // be.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(Error::OutOfMemory);
    struct Guard {
        z_stream* zs;
        ~Guard() { deflateEnd(zs); }
    } guard{&zs};

    // The zlib stream goes straight into the file, inside an IDAT chunk whose length is filled in
    // at the end: the payload is never copied.
    const size_t lengthAt = file.size();
    file.append("\0\0\0\0IDAT", 8);
    const size_t payloadAt = file.size();
    constexpr size_t kTrailer = 4 + 12; // the IDAT CRC, then IEND
    size_t used = file.size();
    // 4096 spare bytes give the first deflate call room; `feed` doubles the string whenever it
    // fills.
    file.resize(used + 4096);
    bool tooLarge = false;
    std::vector<uint8_t> line(1 + size_t(image.width) * channels);
    auto feed = [&](const uint8_t* data, size_t n, int flush) -> bool {
        zs.next_in = const_cast<Bytef*>(data);
        zs.avail_in = uInt(n);
        for (;;) {
            // Checked before every deflate call. With maxFileBytes 1000 and used 985, 985 + 16 =
            // 1001 exceeds the limit, so encoding stops with TooLarge.
            if (used + kTrailer > maxFileBytes) {
                tooLarge = true;
                return false;
            }
            if (used == file.size())
                file.resize(file.size() * 2);
            size_t room = std::min<size_t>(file.size() - used, UINT32_MAX);
            zs.next_out = reinterpret_cast<Bytef*>(file.data() + used);
            zs.avail_out = uInt(room);
            int rc = deflate(&zs, flush);
            used += room - zs.avail_out;
            if (rc == Z_STREAM_END) {
                tooLarge = used + kTrailer > maxFileBytes;
                return !tooLarge;
            }
            // Z_BUF_ERROR only means no progress this call, so the loop goes on; any other code
            // ends with OutOfMemory, since tooLarge stays false.
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return false;
            // With input used up and output room left, deflate has taken the whole row; under
            // Z_FINISH the loop runs until Z_STREAM_END.
            if (flush == Z_NO_FLUSH && zs.avail_in == 0 && zs.avail_out != 0)
                return true;
        }
    };
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixel(0, y);
        // Filter type 0 (None) on each row.
        line[0] = 0;
        if (hasAlpha) {
            std::copy(row, row + size_t(image.width) * 4, line.begin() + 1);
        } else {
            uint8_t* o = line.data() + 1;
            for (uint32_t x = 0; x < image.width; ++x, row += 4, o += 3) {
                o[0] = row[0];
                o[1] = row[1];
                o[2] = row[2];
            }
        }
        if (!feed(line.data(), line.size(), Z_NO_FLUSH))
            return fail(tooLarge ? Error::TooLarge : Error::OutOfMemory);
    }
    if (!feed(nullptr, 0, Z_FINISH))
        return fail(tooLarge ? Error::TooLarge : Error::OutOfMemory);
    // Drops the unused spare room, so `used` is now the file's end.
    file.resize(used);
    const size_t payloadLength = used - payloadAt;
    for (int i = 0; i < 4; ++i)
        file[lengthAt + size_t(i)] = char(payloadLength >> (24 - 8 * i));
    auto* typeStart = reinterpret_cast<const Bytef*>(file.data() + payloadAt - 4);
    appendBe32(file, uint32_t(crc32_z(0, typeStart, 4 + payloadLength)));
    pngWriteChunk(file, "IEND", {});
    return file;
}

} // namespace

Result<std::string> encodePng(const RgbaImage& image) {
    // With SIZE_MAX the size check in `feed` does not trigger.
    return encodePng(image, SIZE_MAX);
}

Result<std::string> encodePng(const RgbaImage& image, size_t maxFileBytes) {
    // Allocation failures from growing the string or vectors surface as these exceptions and
    // become OutOfMemory.
    try {
        return encode(image, maxFileBytes);
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return fail(Error::OutOfMemory);
    }
}

} // namespace vesk
