#include "tools/read_tool.h"

#include "base/base64.h"
#include "base/json/json_document.h"
#include "image/image_fit.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "tools/line_endings.h"
#include "tools/output_limits.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace vesk {
namespace {

constexpr size_t kImageFileLimit = 64 * 1024 * 1024;

constexpr std::string_view kDescription =
    "Read the contents of a file. Supports text files and images (jpg, png, gif, webp, bmp). "
    "Images are sent as attachments. For text files, output is truncated to 2000 lines or 50KB "
    "(whichever is hit first). Use offset/limit for large files. When you need the full file, "
    "continue with offset until complete.";

constexpr std::string_view kParameters =
    R"j({"type":"object","properties":{"path":{"type":"string","description":"File path to read"},)j"
    R"j("offset":{"type":"integer","description":"Line number to start from (1-indexed)"},)j"
    R"j("limit":{"type":"integer","description":"Maximum number of lines to read"}},)j"
    R"j("required":["path"]})j";

std::string dec(uint64_t n) {
    return std::to_string(n);
}

// The argument as the tool takes it: integers unchanged (negatives wrap), floats truncated toward
// zero, anything else absent (0). Floats outside the 64-bit range saturate instead of being
// converted, which would be undefined.
uint64_t readCount(const nlohmann::ordered_json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end())
        return 0;
    if (it->is_number_unsigned())
        return it->get<uint64_t>();
    if (it->is_number_integer())
        return static_cast<uint64_t>(it->get<int64_t>());
    if (!it->is_number_float())
        return 0;
    double t = std::trunc(it->get<double>());
    if (t >= 18446744073709551616.0)
        return UINT64_MAX;
    if (t >= 0)
        return static_cast<uint64_t>(t);
    if (t >= -9223372036854775808.0)
        return static_cast<uint64_t>(static_cast<int64_t>(t));
    return static_cast<uint64_t>(INT64_MIN);
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kImageTypes{{
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
}};

std::optional<std::string_view> imageMimeType(std::string_view path) {
    std::string tail(path.substr(path.size() > 5 ? path.size() - 5 : 0));
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [ext, mime] : kImageTypes)
        if (std::string_view(tail).ends_with(ext))
            return mime;
    return std::nullopt;
}

void readImage(ToolResult& out, const std::string& bytes, std::string_view extensionMime,
               bool autoResize) {
    FittedImage image = fitImageAttachment(bytes, extensionMime, autoResize);
    if (image.asStored)
        out.text = fmtImageRawNote(extensionMime, bytes.size());
    else if (image.resizeNote)
        out.text = fmtImageNote(image.mimeType) + "\n" + *image.resizeNote;
    else
        out.text = fmtImageNote(image.mimeType);
    out.imageData = std::move(image.data);
    out.imageMimeType = std::move(image.mimeType);
}

// The file is walked once in blocks; only the head of the window is kept, so a call costs the
// same small memory whatever the file's size, and the lines are still counted to the end.
constexpr size_t kReadBlockBytes = 64 * 1024;
// Lines past the 2002nd of the window cannot change the head cut, so the cut sees only those.
// (Two past the cap: when the last line handed over is empty, the cut counts one line less.)
constexpr uint64_t kCutLines = kReadLineCap + 2;
// A window longer than this is cut by bytes whatever follows: the cut is handed this much of it
// (a partial last line, or a whole one ending in the extra byte, still passes the byte cap), and
// the scan keeps one byte more for the line feed it may drop at the window's end.
constexpr size_t kCutBytes = kMaxOutputBytes + 2;
constexpr size_t kKeptBytes = kCutBytes + 1;

// One pass over a text file: its line count, the length of the window's first line, and the
// window's first lines, joined, at most kKeptBytes of them.
class WindowScan {
public:
    WindowScan(uint64_t start, uint64_t lines) : start_(start), end_(start + lines) {}

    void feed(std::string_view block) {
        size_t pos = 0;
        while (pos < block.size()) {
            if (line_ >= end_) {
                // Past the window only the line feeds matter.
                std::string_view rest = block.substr(pos);
                line_ += countLineFeeds(rest);
                lineHasBytes_ = rest.back() != '\n';
                return;
            }
            const void* hit = std::memchr(block.data() + pos, '\n', block.size() - pos);
            size_t lf = hit ? static_cast<size_t>(static_cast<const char*>(hit) - block.data())
                            : block.size();
            size_t pieceEnd = hit ? lf + 1 : lf;
            if (line_ >= start_) {
                if (line_ == start_)
                    firstLineBytes_ += lf - pos;
                size_t take = std::min(pieceEnd - pos, kKeptBytes - kept_.size());
                kept_.append(block.data() + pos, take);
                overflow_ = overflow_ || take < pieceEnd - pos;
            }
            if (hit) {
                ++line_;
                lineHasBytes_ = false;
            } else {
                lineHasBytes_ = true;
            }
            pos = pieceEnd;
        }
    }

    uint64_t totalLines() const { return line_ + (lineHasBytes_ ? 1 : 0); }
    uint64_t firstLineBytes() const { return firstLineBytes_; }

    // The window's lines joined by line feeds, or, when longer than the cut can keep, its first
    // kCutBytes bytes.
    std::string_view window() const {
        std::string_view w = kept_;
        if (overflow_ || w.size() > kCutBytes)
            return w.substr(0, kCutBytes);
        if (w.ends_with('\n'))
            w.remove_suffix(1); // the line feed that ends the last line joins nothing
        return w;
    }

private:
    uint64_t start_;
    uint64_t end_;
    uint64_t line_ = 0; // the line the next byte belongs to
    bool lineHasBytes_ = false;
    uint64_t firstLineBytes_ = 0;
    std::string kept_;
    bool overflow_ = false;
};

void readText(ToolResult& out, FileReader& file, std::string_view path, uint64_t offset,
              uint64_t limit) {
    uint64_t start = offset >= 1 ? offset - 1 : 0;
    uint64_t cutLines = limit != 0 ? std::min(limit, kCutLines) : kCutLines;
    // start + cutLines must not wrap: a window that starts that far out is past any file's end.
    WindowScan scan(start, std::min(cutLines, UINT64_MAX - start));
    std::string block(kReadBlockBytes, '\0');
    for (;;) {
        auto n = file.read(block.data(), block.size());
        if (!n) {
            out.text = "error: " + std::string(path) + ": " + std::string(errorName(n.error()));
            out.isError = true;
            return;
        }
        if (*n == 0)
            break;
        scan.feed(std::string_view(block.data(), *n));
    }

    uint64_t total = scan.totalLines();
    if (start >= total) {
        out.text = fmtOffsetBeyondEnd(offset, total);
        out.isError = true;
        return;
    }
    uint64_t count = total - start;
    if (limit != 0)
        count = std::min(limit, count);

    TruncationResult cut = truncateHead(scan.window(), kReadLineCap);
    if (cut.truncated && cut.outputLines == 0) {
        out.text = fmtLongLineNotice(start + 1, fmtByteSize(scan.firstLineBytes()),
                                     fmtByteSize(kMaxOutputBytes), path);
        return;
    }
    if (cut.truncated) {
        uint64_t first = start + 1;
        uint64_t last = start + cut.outputLines;
        out.text = std::move(cut.content);
        out.text += "\n\n";
        out.text += cut.truncatedBy == TruncationCause::Bytes
                        ? fmtShowingLines(first, last, total, last + 1)
                        : fmtShowingLines2(first, last, total, last + 1);
        return;
    }
    out.text = std::move(cut.content);
    if (limit != 0 && start + count < total)
        out.text += fmtMoreLines(total - start - count, start + count + 1);
}

void executeReadUnguarded(ToolResult& out, std::string_view argumentsJson, bool autoResize) {
    auto args = parseJsonDocument(argumentsJson);
    if (args.is_discarded()) {
        out.text = "error: invalid JSON";
        out.isError = true;
        return;
    }
    auto pathIt = args.is_object() ? args.find("path") : args.end();
    if (!args.is_object() || pathIt == args.end() || !pathIt->is_string()) {
        out.text = "error: missing path";
        out.isError = true;
        return;
    }
    std::string path = pathIt->get<std::string>();
    uint64_t offset = readCount(args, "offset");
    uint64_t limit = readCount(args, "limit");

    auto fail = [&](Error error) {
        out.text = "error: " + path + ": " + std::string(errorName(error));
        out.isError = true;
    };
    // A path cut short at a NUL byte would name another file than the one asked for.
    if (path.find('\0') != std::string::npos)
        return fail(Error::FileNotFound);
    if (auto mime = imageMimeType(path)) {
        // An image goes to the model whole, so it is read whole, up to a size no picture the
        // pipeline can handle reaches.
        auto bytes = readRegularFile(path, kImageFileLimit);
        if (!bytes)
            return fail(bytes.error());
        readImage(out, *bytes, *mime, autoResize);
        return;
    }
    auto opened = openRegularFile(path);
    if (!opened)
        return fail(opened.error());
    FileReader file = FileReader::adopt(*opened);
    readText(out, file, path, offset, limit);
}

} // namespace

bool isReadToolImageType(std::string_view mimeType) {
    return std::ranges::any_of(kImageTypes, [&](const auto& type) { return type.second == mimeType; });
}

FittedImage fitImageAttachment(std::string_view bytes, std::string_view mimeType,
                                   bool autoResize) {
    ImageLimits limits;
    limits.maxBytes = 4'500'000;
    limits.maxWidth = 2000;
    limits.maxHeight = 2000;
    limits.jpegQuality = 80;
    limits.noResize = !autoResize;
    FittedImage image;
    auto fitted = processImageAttachment(bytes, mimeType, limits);
    if (!fitted) {
        // Whatever the pipeline could not handle goes to the model as stored.
        image.data = base64Encode(bytes);
        image.mimeType = std::string(mimeType);
        image.asStored = true;
        return image;
    }
    image.data = base64Encode(fitted->data);
    image.mimeType = std::string(fitted->mimeType);
    if (fitted->resized && fitted->width > 0)
        image.resizeNote = fmtImageResizeLine(
            fitted->originalWidth, fitted->originalHeight, fitted->width, fitted->height,
            static_cast<double>(fitted->originalWidth) / fitted->width);
    return image;
}

ToolDefinition makeReadTool(ReadToolOptions options) {
    ToolDefinition d;
    d.name = "read";
    d.description = std::string(kDescription);
    d.parameters = std::string(kParameters);
    d.execute = [options = std::move(options)](ToolResult& out, const ToolDefinition&,
                                               std::string_view argumentsJson,
                                               const ToolContext& context) {
        executeRead(out, argumentsJson, context, options);
    };
    d.exposure = "direct";
    d.active = true;
    return d;
}

void executeRead(ToolResult& out, std::string_view argumentsJson, const ToolContext&,
                 const ReadToolOptions& options) {
    out = ToolResult{};
    const bool autoResize = !options.autoResize || options.autoResize->load();
    try {
        executeReadUnguarded(out, argumentsJson, autoResize);
    } catch (const std::bad_alloc&) {
        out = ToolResult{};
        out.text = "error: oom";
        out.isError = true;
    }
}

std::string fmtMoreLines(uint64_t remaining, uint64_t nextOffset) {
    return "\n\n[" + dec(remaining) + " more lines in file. Use offset=" + dec(nextOffset) +
           " to continue.]";
}

std::string fmtShowingLines(uint64_t first, uint64_t last, uint64_t total, uint64_t nextOffset) {
    return "[Showing lines " + dec(first) + "-" + dec(last) + " of " + dec(total) +
           " (50KB limit). Use offset=" + dec(nextOffset) + " to continue.]";
}

std::string fmtShowingLines2(uint64_t first, uint64_t last, uint64_t total, uint64_t nextOffset) {
    return "[Showing lines " + dec(first) + "-" + dec(last) + " of " + dec(total) +
           ". Use offset=" + dec(nextOffset) + " to continue.]";
}

std::string fmtLongLineNotice(uint64_t line, std::string_view lineSize, std::string_view capSize,
                              std::string_view path) {
    std::string s = "[Line " + dec(line) + " is ";
    s += lineSize;
    s += ", exceeds ";
    s += capSize;
    s += " limit. Use bash: sed -n '" + dec(line) + "p' ";
    s += path;
    s += " | head -c " + dec(kMaxOutputBytes) + "]";
    return s;
}

std::string fmtOffsetBeyondEnd(uint64_t offset, uint64_t totalLines) {
    return "Offset " + dec(offset) + " is beyond end of file (" + dec(totalLines) + " lines total)";
}

std::string fmtImageNote(std::string_view mimeType) {
    std::string s = "Read image file [";
    s += mimeType;
    s += "]";
    return s;
}

std::string fmtImageRawNote(std::string_view mimeType, uint64_t fileBytes) {
    return fmtImageNote(mimeType) + " (" + dec(fileBytes) + " bytes)";
}

std::string fmtImageResizedNote(std::string_view mimeType, uint32_t originalWidth,
                                uint32_t originalHeight, uint32_t width, uint32_t height,
                                double ratio) {
    return fmtImageNote(mimeType) + "\n" +
           fmtImageResizeLine(originalWidth, originalHeight, width, height, ratio);
}

std::string fmtImageResizeLine(uint32_t originalWidth, uint32_t originalHeight, uint32_t width,
                               uint32_t height, double ratio) {
    std::array<char, 64> q{};
    std::snprintf(q.data(), q.size(), "%.2f", ratio);
    return "[Image: original " + dec(originalWidth) + "x" + dec(originalHeight) +
           ", displayed at " + dec(width) + "x" + dec(height) + ". Multiply coordinates by " +
           q.data() + " to map to original image.]";
}

} // namespace vesk
