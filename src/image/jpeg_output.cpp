/*
 * Builds the RGBA picture of a JPEG frame one row at a time from the component planes. `start`
 * makes one row source per component and resets every component's decoded-row count and the next
 * row to make. `emitReadyRows` then converts rows strictly top to bottom as decoding reports
 * progress. `finish` marks every plane row decoded so the rows still missing are flushed.
 */
#include "image/jpeg_output.h"

namespace vesk {

void JpegImageWriter::start(JpegFrame& frame, JpegColourModel model) {
    frame_ = &frame;
    model_ = model;
    // The picture is allocated only while empty, so a later pass over the same frame overwrites
    // the picture made on the first pass instead of allocating another.
    if (image_.pixels.empty()) {
        image_.width = frame.width;
        image_.height = frame.height;
        image_.pixels.resize(size_t(frame.width) * frame.height * 4);
    }
    sources_.clear();
    sources_.reserve(size_t(frame.nf));
    for (int i = 0; i < frame.nf; ++i) {
        frame.comp[size_t(i)].decodedRows = 0;
        sources_.emplace_back(frame.comp[size_t(i)], frame.hmax, frame.vmax, frame.width);
    }
    nextRow_ = 0;
}

void JpegImageWriter::emitReadyRows() {
    // Stops at the first row whose last needed plane row is not below some component's
    // decodedRows, so rows are never made out of order.
    while (nextRow_ < frame_->height) {
        for (int i = 0; i < frame_->nf; ++i)
            if (sources_[size_t(i)].lastPlaneRowFor(nextRow_) >=
                frame_->comp[size_t(i)].decodedRows)
                return;
        convertRow(nextRow_++);
    }
}

void JpegImageWriter::finish() {
    for (int i = 0; i < frame_->nf; ++i)
        frame_->comp[size_t(i)].decodedRows = frame_->comp[size_t(i)].planeHeight;
    emitReadyRows();
}

void JpegImageWriter::convertRow(uint32_t y) {
    const uint8_t* rows[4] = {};
    for (int i = 0; i < frame_->nf; ++i)
        rows[i] = sources_[size_t(i)].row(y);
    jpegConvertRow(model_, rows, frame_->width,
                   image_.pixels.data() + size_t(y) * frame_->width * 4);
}

} // namespace vesk
