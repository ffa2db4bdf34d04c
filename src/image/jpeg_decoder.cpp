#include "image/jpeg_decoder.h"

#include "image/jpeg_bit_reader.h"
#include "image/jpeg_colour.h"
#include "image/jpeg_frame.h"
#include "image/jpeg_huffman.h"
#include "image/jpeg_output.h"
#include "image/jpeg_scans.h"
#include "image/jpeg_tables.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

namespace vesk {

namespace {

// How many times, on average, the scans of a frame may pass over each of its blocks. Real
// progressive files pass a dozen times at most, and only read codes on each pass; a sequential
// file passes once, transforming every block and making its pixels, which costs many times more.
constexpr uint64_t kProgressivePassesPerBlock = 64;
constexpr uint64_t kSequentialPassesPerBlock = 4;

uint16_t readBe16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

// Reads the tables of one DQT segment (without its length) into their slots; entries arrive in
// zigzag order and are kept in natural order.
bool readDqt(const uint8_t* seg, size_t len, JpegTables& tables) {
    size_t p = 0;
    while (p < len) {
        int pq = seg[p] >> 4;
        int tq = seg[p] & 15;
        ++p;
        if (pq > 1 || tq > 3)
            return false;
        size_t need = 64 * size_t(pq + 1);
        if (len - p < need)
            return false;
        for (int i = 0; i < 64; ++i) {
            uint16_t v = pq == 0 ? seg[p + i] : readBe16(seg + p + 2 * i);
            tables.quant[tq][kJpegZigzag[i]] = v;
        }
        p += need;
    }
    return true;
}

// The walk over a file's markers and segments; the scans decode as their headers are met.
class JpegDecoder {
public:
    JpegDecoder(std::string_view bytes, uint64_t maxPixels)
        : data_(reinterpret_cast<const uint8_t*>(bytes.data())), size_(bytes.size()),
          maxPixels_(maxPixels) {
        bits_.data = data_;
        bits_.size = size_;
    }

    Result<RgbaImage> decode();

private:
    std::optional<uint8_t> nextMarker();
    Result<void> readSegment(uint8_t marker, const uint8_t* seg, size_t len);
    Result<void> readFrame(const uint8_t* seg, size_t len, uint8_t marker);
    Result<void> readSos(const uint8_t* seg, size_t len);
    Result<void> chargeScan(const JpegScan& scan);
    Result<void> startOutput();

    const uint8_t* data_;
    size_t size_;
    uint64_t maxPixels_;
    size_t pos_ = 2; // the marker walk's position, past SOI

    JpegTables tables_;
    JpegFrame frame_;
    bool frameSeen_ = false;
    bool scanDecoded_ = false;
    bool adobe_ = false;
    uint8_t adobeTransform_ = 0;
    // Blocks the remaining scans may still decode (see kProgressivePassesPerBlock).
    uint64_t blockBudget_ = 0;

    JpegBitReader bits_;
    JpegImageWriter output_;
};

// The next marker with a segment, the walk past it; none at EOI or the end of the input. Bytes
// that are no marker (fill bytes, garbage between segments) are passed over, and so are the
// markers without a length (TEM, RSTn, SOI).
std::optional<uint8_t> JpegDecoder::nextMarker() {
    while (pos_ < size_) {
        if (data_[pos_] != 0xFF || pos_ + 1 >= size_ || data_[pos_ + 1] == 0xFF) {
            ++pos_;
            continue;
        }
        const uint8_t marker = data_[pos_ + 1];
        pos_ += 2;
        if (marker == 0xD9)
            return std::nullopt;
        if (marker != 0x01 && (marker < 0xD0 || marker > 0xD8))
            return marker;
    }
    return std::nullopt;
}

Result<void> JpegDecoder::readSegment(uint8_t marker, const uint8_t* seg, size_t len) {
    switch (marker) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
        return readFrame(seg, len, marker);
    case 0xC3: // lossless, hierarchical and arithmetic-coded frames
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCD:
    case 0xCE:
    case 0xCF:
        return fail(Error::UnsupportedFormat);
    case 0xC4:
        if (!jpegReadDht(seg, len, tables_.dc, tables_.ac))
            return fail(Error::Corrupt);
        return {};
    case 0xDB:
        if (!readDqt(seg, len, tables_))
            return fail(Error::Corrupt);
        return {};
    case 0xDD: // the length is not otherwise checked
        if (size_ - size_t(seg - data_) < 2)
            return fail(Error::Corrupt);
        tables_.restartInterval = readBe16(seg);
        return {};
    case 0xEE:
        if (len >= 12 && std::memcmp(seg, "Adobe", 5) == 0) {
            adobe_ = true;
            adobeTransform_ = seg[11];
        }
        return {};
    default: // APPn, COM, DNL and the rest carry nothing the decoder uses
        return {};
    }
}

Result<void> JpegDecoder::readFrame(const uint8_t* seg, size_t len, uint8_t marker) {
    if (frameSeen_)
        return fail(Error::Corrupt);
    frameSeen_ = true;
    if (auto read = jpegReadFrame(seg, len, marker, maxPixels_, frame_); !read)
        return read;
    blockBudget_ = (frame_.progressive ? kProgressivePassesPerBlock : kSequentialPassesPerBlock) *
                   frame_.totalBlocks();
    return {};
}

// Every scan walks all the blocks of its components however few bytes it holds, so a small file
// of many empty scans could keep the decoder busy for minutes; one that needs more passes than
// real files do is TooLarge.
Result<void> JpegDecoder::chargeScan(const JpegScan& scan) {
    const uint64_t blocks = jpegScanBlocks(frame_, scan);
    if (blocks > blockBudget_)
        return fail(Error::TooLarge);
    blockBudget_ -= blocks;
    return {};
}

Result<void> JpegDecoder::startOutput() {
    const auto model = jpegColourModel(frame_.nf, adobe_, adobeTransform_);
    if (!model)
        return fail(Error::Corrupt);
    output_.start(frame_, *model);
    return {};
}

Result<void> JpegDecoder::readSos(const uint8_t* seg, size_t len) {
    if (!frameSeen_ || len < 1)
        return fail(Error::Corrupt);
    JpegScan scan;
    scan.ns = seg[0];
    if (scan.ns < 1 || scan.ns > 4 || len != size_t(4 + 2 * scan.ns))
        return fail(Error::Corrupt);
    for (int i = 0; i < scan.ns; ++i) {
        const int found = frame_.componentIndex(seg[1 + 2 * i]);
        if (found < 0)
            return fail(Error::Corrupt);
        JpegComponent& c = frame_.comp[size_t(found)];
        c.td = seg[2 + 2 * i] >> 4;
        c.ta = seg[2 + 2 * i] & 15;
        if (c.td > 3 || c.ta > 3)
            return fail(Error::Corrupt);
        scan.comps[i] = found;
    }
    const uint8_t* tail = seg + 1 + 2 * scan.ns;
    scan.ss = tail[0];
    scan.se = tail[1];
    scan.ah = tail[2] >> 4;
    scan.al = tail[2] & 15;
    if (auto charged = chargeScan(scan); !charged)
        return charged;
    jpegAllocateBuffers(frame_);
    bits_.start(size_t(seg - data_) + len);
    if (frame_.progressive) {
        // Coefficient indices beyond 63 do not exist.
        if (scan.ss > 63 || scan.se > 63)
            return fail(Error::Corrupt);
        if (!jpegDecodeProgressiveScan(frame_, tables_, bits_, scan))
            return fail(Error::Corrupt);
    } else {
        if (scan.ns != frame_.nf)
            return fail(Error::UnsupportedFormat);
        if (scan.ss != 0)
            return fail(Error::Corrupt);
        if (auto started = startOutput(); !started)
            return started;
        if (!jpegDecodeScan(frame_, tables_, bits_, output_))
            return fail(Error::Corrupt);
    }
    scanDecoded_ = true;
    return {};
}

Result<RgbaImage> JpegDecoder::decode() {
    if (size_ < 4 || data_[0] != 0xFF || data_[1] != 0xD8)
        return fail(Error::Corrupt);
    while (const auto marker = nextMarker()) {
        if (size_ - pos_ < 2)
            return fail(Error::Corrupt);
        const size_t length = readBe16(data_ + pos_);
        if (length < 2 || length > size_ - pos_)
            return fail(Error::Corrupt);
        const uint8_t* seg = data_ + pos_ + 2;
        // After a scan the walk goes on where its data ended.
        const bool scan = *marker == 0xDA;
        if (auto read = scan ? readSos(seg, length - 2) : readSegment(*marker, seg, length - 2);
            !read)
            return fail(read.error());
        pos_ = scan ? bits_.pos : pos_ + length;
    }
    if (!frameSeen_ || !scanDecoded_)
        return fail(Error::Corrupt);
    if (frame_.progressive) {
        jpegTransformProgressive(frame_, tables_);
        if (auto started = startOutput(); !started)
            return fail(started.error());
        output_.finish();
    }
    return output_.take();
}

} // namespace

Result<RgbaImage> decodeJpeg(std::string_view bytes, uint64_t maxPixels) {
    try {
        auto decoder = std::make_unique<JpegDecoder>(bytes, maxPixels);
        return decoder->decode();
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return fail(Error::OutOfMemory);
    }
}

} // namespace vesk
