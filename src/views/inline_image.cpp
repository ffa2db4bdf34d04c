#include "views/inline_image.h"

#include <algorithm>

#include "base/base64.h"
#include "base/text.h"
#include "render/styled_text.h"
#include "terminal/kitty_graphics.h"
#include "views/app.h"

namespace vesk {

namespace {

constexpr uint32_t kCellWidthPx = 9;
constexpr uint32_t kCellHeightPx = 18;

uint32_t be32(std::string_view d, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 8 |
           static_cast<uint8_t>(d[at + 3]);
}
uint32_t be16(std::string_view d, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 8 |
           static_cast<uint8_t>(d[at + 1]);
}
uint32_t le16(std::string_view d, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 8 |
           static_cast<uint8_t>(d[at]);
}
uint32_t le24(std::string_view d, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 16 | le16(d, at);
}
uint32_t le32(std::string_view d, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24 | le24(d, at);
}
uint8_t byteAt(std::string_view d, size_t at) {
    return static_cast<uint8_t>(d[at]);
}

// The start-of-frame marker's size, walking the segments from the start of the data.
ImageSize jpegSize(std::string_view d) {
    size_t p = 2;
    while (p + 9 < d.size()) {
        if (byteAt(d, p) != 0xFF) {
            p += 1;
            continue;
        }
        const uint8_t m = byteAt(d, p + 1);
        // A run of FF bytes pads before a marker: the last of them starts it, so a fill byte is
        // stepped over alone (two at once would land on the marker's code, past its FF).
        if (m == 0xFF) {
            p += 1;
            continue;
        }
        if ((m >= 0xD0 && m <= 0xD9) || m == 0x01) {
            p += 2;
            continue;
        }
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
            return {be16(d, p + 7), be16(d, p + 5), true};
        const uint32_t length = be16(d, p + 2);
        if (length < 2)
            return {};
        p += length + 2;
    }
    return {};
}

} // namespace

ImageSize readImageSize(std::string_view base64, std::string_view mime) {
    if (base64.size() % 4 != 0)
        return {};
    auto decoded = base64Decode(base64);
    if (!decoded)
        return {};
    const std::string_view d = *decoded;
    if (mime == "image/png") {
        if (d.size() >= 24 && d.starts_with("\x89PNG\r\n\x1a\n"))
            return {be32(d, 16), be32(d, 20), true};
    } else if (mime == "image/jpeg") {
        if (d.size() >= 12 && byteAt(d, 0) == 0xFF && byteAt(d, 1) == 0xD8)
            return jpegSize(d);
    } else if (mime == "image/gif") {
        if (d.size() >= 10 && d.starts_with("GIF8"))
            return {le16(d, 6), le16(d, 8), true};
    } else if (mime == "image/webp") {
        if (d.size() >= 30 && d.starts_with("RIFF") && d.substr(8, 4) == "WEBP") {
            if (d.substr(12, 4) == "VP8X")
                return {le24(d, 24) + 1, le24(d, 27) + 1, true};
            if (d.substr(12, 4) == "VP8L") {
                const uint32_t bits = le32(d, 21);
                return {(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, true};
            }
        }
    }
    return {};
}

ImageBox fitImageBox(uint32_t cols, uint32_t width, uint32_t height) {
    // Exact rational arithmetic: the scale factors are compared and rounded without the error a
    // double would bring to the ceilings (100 × 1000 at 60 columns must give 6 columns).
    const uint64_t maxRows = std::max<uint64_t>(1, (uint64_t{cols} * kCellWidthPx + 17) / 18);
    const uint64_t w = width ? width : 1;
    const uint64_t h = height ? height : 1;
    // scaleW = cols·9 / w, scaleH = maxRows·18 / h.
    const bool widthLimits = maxRows * kCellHeightPx * w >= uint64_t{cols} * kCellWidthPx * h;
    ImageBox box;
    if (widthLimits) {
        const uint64_t c = cols;
        box.columns = static_cast<uint32_t>(std::max<uint64_t>(1, c));
        // x = h·(c·9) / (w·18), rounded to the nearest with a tie going down, at least 1.
        const uint64_t num = h * box.columns * kCellWidthPx;
        const uint64_t den = w * kCellHeightPx;
        uint64_t r = std::max<uint64_t>(1, num / den);
        if (2 * num > (2 * r + 1) * den)
            ++r;
        box.rows = static_cast<uint32_t>(std::min({r, maxRows, uint64_t{cols}}));
    } else {
        const uint64_t num = maxRows * kCellHeightPx * w;
        const uint64_t den = h * kCellWidthPx;
        const uint64_t c = (num + den - 1) / den;
        box.columns = static_cast<uint32_t>(std::clamp<uint64_t>(c, 1, cols));
        box.rows = static_cast<uint32_t>(maxRows);
    }
    return box;
}

void renderInlineImage(App& app, ToolItem& item) {
    if (!item.imageBase64)
        return;
    const bool showImages = app.view.settings ? app.view.settings->showImages : true;
    const uint32_t widthCells = app.view.settings ? app.view.settings->imageWidthCells : 60;
    const std::string_view mime =
        item.imageMime ? std::string_view(*item.imageMime) : "image/unknown";
    // The command announces PNG data (f=100): any other format would reach the terminal as
    // garbage and leave blank reserved rows, so it gets the caption.
    const bool graphics =
        showImages && app.terminal.graphicsSupported && item.imageSizeKnown && mime == "image/png";
    if (graphics) {
        const uint64_t w = std::max<uint64_t>(app.terminal.width, 3) - 2;
        uint32_t cols = static_cast<uint32_t>(std::min<uint64_t>(w, widthCells));
        if (cols == 0)
            cols = 1;
        if (item.imageTransmit && item.imageColumns == cols)
            return;
        const ImageBox box = fitImageBox(cols, item.imageWidth, item.imageHeight);
        if (!item.imageId)
            item.imageId = ++app.transcript.nextImageId;
        const uint32_t id = *item.imageId;
        std::string command = buildKittyTransmission(box.columns, box.rows, id, *item.imageBase64);
        app.render.frameWriter.state().transmittedImages.erase(id);
        app.render.imageGeometry[id] = {box.columns, box.rows, item.imageWidth, item.imageHeight};
        item.imageTransmit = std::move(command);
        item.imageColumns = cols;
        item.imageRows = box.rows;
        item.imageCaption.reset();
        return;
    }
    item.imageTransmit.reset();
    item.imageColumns = 0;
    item.imageRows = 1;
    std::string caption = "[Image: " + sanitizeTerminalText(mime);
    if (item.imageSizeKnown)
        caption +=
            concat({" ", std::to_string(item.imageWidth), "x", std::to_string(item.imageHeight)});
    caption += "]";
    item.imageCaption = std::move(caption);
}

} // namespace vesk
