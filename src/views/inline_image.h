// Images in tool results: the pixel size read from the data's header, and the kitty graphics
// command that transmits and places the image over a cell box, or the one-line caption shown
// instead (graphics off, size unknown, or an image that is not PNG: the command always
// announces PNG data).
#pragma once

#include <cstdint>
#include <string_view>

#include "views/app.h"
#include "views/transcript_records.h"

namespace vesk {

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool known = false;
};
// The size from a PNG, JPEG, GIF or WebP header; unknown for malformed base64 or another type.
ImageSize readImageSize(std::string_view base64, std::string_view mime);

// The cell box an image of w × h pixels takes at `cols` columns at most.
struct ImageBox {
    uint32_t columns = 1;
    uint32_t rows = 1;
};
ImageBox fitImageBox(uint32_t cols, uint32_t width, uint32_t height);

// Fills the item's cached command or caption and the image tables.
void renderInlineImage(App& app, ToolItem& item) REQUIRES(app.loopThread);

} // namespace vesk
