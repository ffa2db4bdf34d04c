/*
 * Decodes the entropy-coded data of JPEG scans with one short-lived ScanDecoder per scan. All
 * state carried between scans lives in the frame's components: DC prediction, end-of-band run,
 * coefficient buffers and decodedRows. Sequential scans dequantise and inverse-transform each
 * block straight into the planes and tell the writer after every block row or MCU row. Progressive
 * scans only accumulate coefficients in zigzag order. jpegTransformProgressive later dequantises
 * and transforms those coefficients, one component at a time. Every malformed code or overrun
 * makes the call return false at once.
 */
#include "image/jpeg_scans.h"

#include "image/jpeg_idct.h"
#include "image/jpeg_tables.h"

namespace vesk {

namespace {

// The decoding of one scan: the frame it fills, the tables in force and the reader of its data.
class ScanDecoder {
public:
    ScanDecoder(JpegFrame& frame, const JpegTables& tables, JpegBitReader& bits)
        : frame_(frame), tables_(tables), bits_(bits) {}

    bool sequential(JpegImageWriter& output);
    bool progressive(const JpegScan& scan);

private:
    bool sequentialBlock(JpegComponent& c, uint8_t* out, size_t stride);
    bool progressiveBlock(JpegComponent& c, int16_t* coef, const JpegScan& scan);
    bool dcFirst(JpegComponent& c, int16_t* coef, int al);
    bool dcRefine(int16_t* coef, int al);
    bool acFirst(JpegComponent& c, int16_t* coef, const JpegScan& scan);
    bool acRefine(JpegComponent& c, int16_t* coef, const JpegScan& scan);
    bool refine(int16_t& v, int p1);
    bool dcDifference(const JpegComponent& c, int32_t& diff);
    // After every restartInterval units but the last of the scan: the restart marker.
    bool restartDue(uint32_t done, uint32_t total, int ns, const int* scanComps);

    JpegFrame& frame_;
    const JpegTables& tables_;
    JpegBitReader& bits_;
};

// Returns true with nothing done unless an interval is set, done is a multiple of it and units
// remain. For example, with interval 4 and 10 units, a marker is read after units 4 and 8 but not
// after 10. At a restart, the scan's eobRun values are cleared and, once the marker is taken,
// every frame component's DC prediction goes back to zero.
bool ScanDecoder::restartDue(uint32_t done, uint32_t total, int ns, const int* scanComps) {
    const uint16_t interval = tables_.restartInterval;
    if (!interval || done % interval != 0 || done >= total)
        return true;
    for (int i = 0; i < ns; ++i)
        frame_.comp[size_t(scanComps[i])].eobRun = 0;
    if (!bits_.takeRestartMarker())
        return false;
    for (int i = 0; i < frame_.nf; ++i)
        frame_.comp[size_t(i)].prediction = 0;
    return true;
}

bool ScanDecoder::dcDifference(const JpegComponent& c, int32_t& diff) {
    int s = 0;
    // s is the magnitude category of the DC difference; a category over 16 cannot be valid and is
    // rejected before any extra bits are read.
    if (!jpegHuffmanDecode(bits_, tables_.dc[c.td], s) || s > 16)
        return false;
    return bits_.receiveExtend(s, diff);
}

bool ScanDecoder::sequentialBlock(JpegComponent& c, uint8_t* out, size_t stride) {
    float block[64] = {};
    const float* q = c.dequant;
    int32_t diff = 0;
    if (!dcDifference(c, diff))
        return false;
    // The running prediction is kept unsigned so that adding a negative difference wraps instead
    // of overflowing; the cast back to int32_t gives the signed DC value.
    c.prediction += uint32_t(diff);
    block[0] = float(int32_t(c.prediction)) * q[0];
    const JpegHuffmanTable& act = tables_.ac[c.ta];
    for (int k = 1; k < 64;) {
        int rs = 0;
        if (!jpegHuffmanDecode(bits_, act, rs))
            return false;
        // The high nibble is a run of zero coefficients to skip, the low nibble the bit size of
        // the next value. For example, rs = 0x23 skips two zeros, then reads a 3-bit value.
        int r = rs >> 4;
        int s = rs & 15;
        if (s == 0) {
            // A size of 0 below 0xF0 ends the block early; exactly 0xF0 skips 16 zeros.
            if (rs < 0xF0)
                break;
            k += 16;
            continue;
        }
        k += r;
        // Rejecting runs past the last position keeps kJpegZigzag and the block index in range.
        if (k > 63)
            return false;
        int32_t v = 0;
        if (!bits_.receiveExtend(s, v))
            return false;
        int n = kJpegZigzag[k];
        // The zigzag position k gives the natural index n. The value is dequantised by q[n] and
        // stored at its transposed place, the layout jpegIdct8x8 reads.
        block[kJpegTransposed[size_t(n)]] = float(v) * q[n];
        ++k;
    }
    jpegIdct8x8(block, out, stride);
    return true;
}

bool ScanDecoder::sequential(JpegImageWriter& output) {
    const int all[4] = {0, 1, 2, 3};
    const int nf = frame_.nf;
    for (int i = 0; i < nf; ++i) {
        JpegComponent& c = frame_.comp[size_t(i)];
        // The dequantisation tables are rebuilt per scan from the quantisation tables in force
        // now.
        jpegDequantTable(tables_.quant[c.tq], c.dequant);
    }
    uint32_t done = 0;
    if (nf == 1) {
        // One component: an MCU is one block, over the component's own grid.
        JpegComponent& c = frame_.comp[0];
        uint32_t total = c.ownBlocksWide * c.ownBlocksHigh;
        for (uint32_t by = 0; by < c.ownBlocksHigh; ++by) {
            uint8_t* rowStart = c.planeRow(by * 8);
            for (uint32_t bx = 0; bx < c.ownBlocksWide; ++bx) {
                if (!sequentialBlock(c, rowStart + size_t(bx) * 8, c.planeWidth) ||
                    !restartDue(++done, total, 1, all))
                    return false;
            }
            // Each block row of a non-interleaved scan completes 8 plane rows.
            c.decodedRows = (by + 1) * 8;
            output.emitReadyRows();
        }
        output.finish();
        return true;
    }
    // In an interleaved scan, an MCU holds h × v blocks of each component, so one MCU row
    // completes v × 8 plane rows. For example, with v = 2 and MCU row r = 0, decodedRows becomes
    // 16.
    uint32_t total = frame_.mcuCols * frame_.mcuRows;
    for (uint32_t r = 0; r < frame_.mcuRows; ++r) {
        for (uint32_t col = 0; col < frame_.mcuCols; ++col) {
            for (int i = 0; i < nf; ++i) {
                JpegComponent& c = frame_.comp[size_t(i)];
                for (int v = 0; v < c.v; ++v) {
                    uint8_t* rowStart = c.planeRow((r * c.v + uint32_t(v)) * 8);
                    for (int h = 0; h < c.h; ++h) {
                        size_t x = (size_t(col) * c.h + h) * 8;
                        if (!sequentialBlock(c, rowStart + x, c.planeWidth))
                            return false;
                    }
                }
            }
            // Restart intervals count MCUs here, but blocks in the single-component case.
            if (!restartDue(++done, total, nf, all))
                return false;
        }
        for (int i = 0; i < nf; ++i)
            frame_.comp[size_t(i)].decodedRows = (r + 1) * frame_.comp[size_t(i)].v * 8;
        output.emitReadyRows();
    }
    output.finish();
    return true;
}

bool ScanDecoder::dcFirst(JpegComponent& c, int16_t* coef, int al) {
    int32_t diff = 0;
    if (!dcDifference(c, diff))
        return false;
    c.prediction += uint32_t(diff);
    // The first DC pass stores the value scaled up by the point transform al; later passes add the
    // lower bits.
    coef[0] = int16_t(c.prediction << al);
    return true;
}

bool ScanDecoder::dcRefine(int16_t* coef, int al) {
    uint32_t bit = 0;
    if (!bits_.getBits(1, bit))
        return false;
    // A DC refinement bit only sets bit al; the sign and higher bits are already in place.
    if (bit)
        coef[0] = int16_t(coef[0] | (1 << al));
    return true;
}

bool ScanDecoder::acFirst(JpegComponent& c, int16_t* coef, const JpegScan& scan) {
    // A block inside an end-of-band run has no data for this band and is left as it is.
    if (c.eobRun > 0) {
        --c.eobRun;
        return true;
    }
    const JpegHuffmanTable& act = tables_.ac[c.ta];
    for (int k = scan.ss; k <= scan.se;) {
        int rs = 0;
        if (!jpegHuffmanDecode(bits_, act, rs))
            return false;
        int r = rs >> 4;
        int s = rs & 15;
        if (s != 0) {
            k += r;
            if (k > 63)
                return false;
            int32_t v = 0;
            if (!bits_.receiveExtend(s, v))
                return false;
            coef[k] = int16_t(uint32_t(v) << scan.al);
            ++k;
        } else if (r < 15) {
            uint32_t extra = 0;
            if (r > 0 && !bits_.getBits(r, extra))
                return false;
            c.eobRun = (1u << r) + extra - 1;
            break;
        } else {
            k += 16;
        }
    }
    return true;
}

// A coefficient already non-zero takes one correction bit.
bool ScanDecoder::refine(int16_t& v, int p1) {
    uint32_t bit = 0;
    if (!bits_.getBits(1, bit))
        return false;
    // The magnitude grows by p1 away from zero and keeps its sign, and only when bit al is not yet
    // set.
    if (bit && (v & p1) == 0)
        v = int16_t(v >= 0 ? v + p1 : v - p1);
    return true;
}

// Each coefficient already non-zero takes one correction bit; new coefficients are +-p1 placed
// into zero positions after a run of zero-history coefficients.
bool ScanDecoder::acRefine(JpegComponent& c, int16_t* coef, const JpegScan& scan) {
    const int p1 = 1 << scan.al;
    const int se = scan.se;
    const JpegHuffmanTable& act = tables_.ac[c.ta];
    int k = scan.ss;
    if (c.eobRun == 0) {
        while (k <= se) {
            int rs = 0;
            if (!jpegHuffmanDecode(bits_, act, rs))
                return false;
            int r = rs >> 4;
            int s = rs & 15;
            int value = 0;
            if (s == 0) {
                if (r < 15) {
                    uint32_t extra = 0;
                    if (r > 0 && !bits_.getBits(r, extra))
                        return false;
                    // Here the run counts this block too; the decrement at the end runs after the
                    // rest of this block's band is refined.
                    c.eobRun = (1u << r) + extra;
                    break;
                }
            } else {
                // A refinement pass can only add coefficients of magnitude 1 at this bit position.
                if (s != 1)
                    return false;
                uint32_t bit = 0;
                if (!bits_.getBits(1, bit))
                    return false;
                value = bit ? p1 : -p1;
            }
            // Non-zero coefficients take a correction bit and do not count toward the run. Each
            // zero coefficient counts r down, and the zero reached with r at 0 receives the new
            // value. For 0xF0, value stays 0, so 16 zeros are passed without setting anything.
            while (k <= se) {
                int16_t& v = coef[k];
                ++k;
                if (v != 0) {
                    if (!refine(v, p1))
                        return false;
                } else if (r == 0) {
                    if (value != 0)
                        v = int16_t(value);
                    break;
                } else {
                    --r;
                }
            }
        }
    }
    if (c.eobRun > 0) {
        // Inside an end-of-band run, the non-zero coefficients left in the band still each read a
        // correction bit.
        for (; k <= se; ++k)
            if (coef[k] != 0 && !refine(coef[k], p1))
                return false;
        --c.eobRun;
    }
    return true;
}

bool ScanDecoder::progressiveBlock(JpegComponent& c, int16_t* coef, const JpegScan& scan) {
    // ss = 0 marks a DC scan, and ah = 0 marks the first pass for its bits; any other ah refines
    // them.
    if (scan.ss == 0)
        return scan.ah == 0 ? dcFirst(c, coef, scan.al) : dcRefine(coef, scan.al);
    return scan.ah == 0 ? acFirst(c, coef, scan) : acRefine(c, coef, scan);
}

bool ScanDecoder::progressive(const JpegScan& scan) {
    // End-of-band runs never carry over from one scan to the next.
    for (int i = 0; i < scan.ns; ++i)
        frame_.comp[size_t(scan.comps[i])].eobRun = 0;
    uint32_t done = 0;
    if (scan.ns == 1) {
        JpegComponent& c = frame_.comp[size_t(scan.comps[0])];
        uint32_t total = c.ownBlocksWide * c.ownBlocksHigh;
        for (uint32_t by = 0; by < c.ownBlocksHigh; ++by)
            for (uint32_t bx = 0; bx < c.ownBlocksWide; ++bx) {
                // Only the component's own blocks are visited, but rows are addressed with
                // blocksWide() as the stride, the same layout the interleaved path and the
                // transform use.
                int16_t* coef = c.coefficients.data() + (size_t(by) * c.blocksWide() + bx) * 64;
                if (!progressiveBlock(c, coef, scan) ||
                    !restartDue(++done, total, scan.ns, scan.comps))
                    return false;
            }
        return true;
    }
    uint32_t total = frame_.mcuCols * frame_.mcuRows;
    for (uint32_t r = 0; r < frame_.mcuRows; ++r)
        for (uint32_t col = 0; col < frame_.mcuCols; ++col) {
            for (int i = 0; i < scan.ns; ++i) {
                JpegComponent& c = frame_.comp[size_t(scan.comps[i])];
                for (int v = 0; v < c.v; ++v)
                    for (int h = 0; h < c.h; ++h) {
                        size_t by = size_t(r) * c.v + v;
                        size_t bx = size_t(col) * c.h + h;
                        int16_t* coef = c.coefficients.data() + (by * c.blocksWide() + bx) * 64;
                        if (!progressiveBlock(c, coef, scan))
                            return false;
                    }
            }
            if (!restartDue(++done, total, scan.ns, scan.comps))
                return false;
        }
    return true;
}

} // namespace

uint64_t jpegScanBlocks(const JpegFrame& frame, const JpegScan& scan) {
    if (scan.ns == 1) {
        const JpegComponent& c = frame.comp[size_t(scan.comps[0])];
        // Counted in 64 bits. For example, two components over 10 × 5 MCUs with factors 2 × 2 and
        // 1 × 1 give 200 + 50 = 250 blocks.
        return uint64_t(c.ownBlocksWide) * c.ownBlocksHigh;
    }
    uint64_t blocks = 0;
    for (int i = 0; i < scan.ns; ++i) {
        const JpegComponent& c = frame.comp[size_t(scan.comps[i])];
        blocks += uint64_t(frame.mcuCols) * frame.mcuRows * c.h * c.v;
    }
    return blocks;
}

bool jpegDecodeScan(JpegFrame& frame, const JpegTables& tables, JpegBitReader& bits,
                    JpegImageWriter& output) {
    return ScanDecoder(frame, tables, bits).sequential(output);
}

bool jpegDecodeProgressiveScan(JpegFrame& frame, const JpegTables& tables, JpegBitReader& bits,
                               const JpegScan& scan) {
    return ScanDecoder(frame, tables, bits).progressive(scan);
}

// Each component's coefficients are freed before the next one is transformed (they take twice
// the room of the samples), so the peak is that of the planes and, made after them, the image.
void jpegTransformProgressive(JpegFrame& frame, const JpegTables& tables) {
    for (int i = 0; i < frame.nf; ++i) {
        JpegComponent& c = frame.comp[size_t(i)];
        // ringRows is set to the full plane height, matching the plane allocated whole on the next
        // line.
        c.ringRows = c.planeHeight;
        c.plane.assign(size_t(c.planeWidth) * c.planeHeight, 0);
        jpegDequantTable(tables.quant[c.tq], c.dequant);
        const float* q = c.dequant;
        for (uint32_t by = 0; by < c.blocksHigh(); ++by)
            for (uint32_t bx = 0; bx < c.blocksWide(); ++bx) {
                const int16_t* coef =
                    c.coefficients.data() + (size_t(by) * c.blocksWide() + bx) * 64;
                float block[64];
                // Coefficients are stored in zigzag order k. Each one is mapped to its natural
                // index for the dequantiser, then to the transposed place jpegIdct8x8 reads.
                for (int k = 0; k < 64; ++k) {
                    int n = kJpegZigzag[k];
                    block[kJpegTransposed[size_t(n)]] = float(coef[k]) * q[n];
                }
                jpegIdct8x8(block, c.plane.data() + size_t(by) * 8 * c.planeWidth + size_t(bx) * 8,
                            c.planeWidth);
            }
        LargeVector<int16_t>().swap(c.coefficients); // assigning {} would keep the memory
    }
}

} // namespace vesk
