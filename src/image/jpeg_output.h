// The picture a JPEG frame decodes to, made row by row: each image row as soon as the plane rows
// it reads are decoded (so a sequential frame holds only a few MCU rows of samples), upsampled
// and colour-converted.
// A piece of the JPEG decoder, private to the image module.
#pragma once

#include "image/jpeg_colour.h"
#include "image/jpeg_frame.h"
#include "image/jpeg_upsample.h"
#include "image/rgba_image.h"

#include <vector>

namespace vesk {

class JpegImageWriter {
public:
    // Starts a pass over the frame's planes (a sequential scan, or the transform of a progressive
    // frame): rows are made afresh from the top, and every component counts no row decoded. The
    // picture is made on the first pass.
    void start(JpegFrame& frame, JpegColourModel model);
    // Makes every row whose plane rows are decoded (each component's decodedRows).
    void emitReadyRows();
    // Every plane row is decoded: makes the rows still missing.
    void finish();

    RgbaImage take() { return std::move(image_); }

private:
    void convertRow(uint32_t y);

    JpegFrame* frame_ = nullptr;
    JpegColourModel model_ = JpegColourModel::Grey;
    RgbaImage image_;
    std::vector<JpegRowSource> sources_;
    uint32_t nextRow_ = 0;
};

} // namespace vesk
