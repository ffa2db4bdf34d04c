// The read tool: a window of a text file's lines (at most 2000 lines and 51,200 bytes, with a
// notice naming the offset to continue from), or an image file as an attachment, fitted by the
// image pipeline. Every failure is reported inside the result; no state between calls.
#pragma once

#include "agent/tool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The most lines of a text file one read shows.
inline constexpr uint64_t kReadLineCap = 2000;

struct ReadToolOptions {
    // The settings' images.autoResize: off hands images to the model as stored (after checking
    // that they decode). Shared with whoever may switch it while the program runs (the settings
    // menu); every call reads it. Absent: on.
    std::shared_ptr<const std::atomic<bool>> autoResize;
};

// The tool's record: name "read", its description and parameter schema, its execute bound to the
// options, active.
ToolDefinition makeReadTool(ReadToolOptions options = {});

// The execute operation with explicit options; never fails as a call.
void executeRead(ToolResult& out, std::string_view argumentsJson, const ToolContext& context,
                 const ReadToolOptions& options);

// Whether the read tool hands a picture of this MIME type to the model (PNG, JPEG, GIF, WebP, BMP).
bool isReadToolImageType(std::string_view mimeType);

// A picture as the read tool attaches it: fitted by the image pipeline (only checked when
// `autoResize` is off), or as stored when the pipeline cannot handle it.
struct FittedImage {
    std::string data; // base64
    std::string mimeType;
    // Set when the picture was scaled down: "[Image: original WxH, displayed at ...]".
    std::optional<std::string> resizeNote;
    bool asStored = false; // the pipeline could not handle it
};
FittedImage fitImageAttachment(std::string_view bytes, std::string_view mimeType,
                                   bool autoResize);

// The notice texts, numbers in plain decimal.
std::string fmtMoreLines(uint64_t remaining, uint64_t nextOffset);
std::string fmtShowingLines(uint64_t first, uint64_t last, uint64_t total, uint64_t nextOffset);
std::string fmtShowingLines2(uint64_t first, uint64_t last, uint64_t total, uint64_t nextOffset);
std::string fmtLongLineNotice(uint64_t line, std::string_view lineSize, std::string_view capSize,
                              std::string_view path);
std::string fmtOffsetBeyondEnd(uint64_t offset, uint64_t totalLines);
std::string fmtImageNote(std::string_view mimeType);
std::string fmtImageRawNote(std::string_view mimeType, uint64_t fileBytes);
std::string fmtImageResizedNote(std::string_view mimeType, uint32_t originalWidth,
                                uint32_t originalHeight, uint32_t width, uint32_t height,
                                double ratio);
std::string fmtImageResizeLine(uint32_t originalWidth, uint32_t originalHeight, uint32_t width,
                               uint32_t height, double ratio);

} // namespace vesk
