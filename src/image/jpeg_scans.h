// The scans of a JPEG frame: entropy-coded data decoded into the frame's components. Sequential
// scans write samples straight into the planes (and image rows follow as soon as they can);
// progressive scans gather coefficients, transformed into planes once every scan is read.
// Every function here returns false for a malformed scan (Corrupt).
// A piece of the JPEG decoder, private to the image module.
#pragma once

#include "image/jpeg_bit_reader.h"
#include "image/jpeg_frame.h"
#include "image/jpeg_huffman.h"
#include "image/jpeg_output.h"

#include <cstdint>

namespace vesk {

// What the table segments have defined so far; a later definition replaces an earlier one for
// the scans that follow. A quantisation table never defined is all zero.
struct JpegTables {
    JpegHuffmanSlots dc;
    JpegHuffmanSlots ac;
    uint16_t quant[4][64] = {}; // natural order
    uint16_t restartInterval = 0;
};

// One scan header: its components (indices into the frame, in scan order), spectral selection
// and successive approximation.
struct JpegScan {
    int ns = 0;
    int comps[4] = {};
    int ss = 0;
    int se = 63;
    int ah = 0;
    int al = 0;
};

// How many blocks the scan decodes.
uint64_t jpegScanBlocks(const JpegFrame& frame, const JpegScan& scan);

// A sequential scan of every frame component, in MCUs, with image rows made as it goes.
bool jpegDecodeScan(JpegFrame& frame, const JpegTables& tables, JpegBitReader& bits,
                    JpegImageWriter& output);

// One progressive scan (T.81 G.1.2) into the coefficient buffers.
bool jpegDecodeProgressiveScan(JpegFrame& frame, const JpegTables& tables, JpegBitReader& bits,
                               const JpegScan& scan);

// After the last scan of a progressive frame: each component's coefficients dequantised with the
// tables as they stand now and transformed into a whole plane, the coefficients freed.
void jpegTransformProgressive(JpegFrame& frame, const JpegTables& tables);

} // namespace vesk
