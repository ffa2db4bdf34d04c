// The size sniffing of pictures: the type a prompt attachment is taken for by its first bytes
// (detectImageMimeType) and the pixel size an inline image is drawn at, read from its header
// (readImageSize). The input is a file's bytes.
// - a file the full PNG or JPEG decoder reads is taken for that type (a JPEG when a marker
//   follows its start marker, as in every file a writer makes), and its header gives the size
//   the decoder found (the two readers of one header);
// - the sniffers never read past their data, whatever it holds, as a file or as the base64 text
//   a tool result carries (malformed included).
#include "app/prompt_input.h"
#include "base/base64.h"
#include "image/jpeg_decoder.h"
#include "image/png_decoder.h"
#include "views/inline_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "image size fault: %s\n", what);
    __builtin_trap();
}

void agree(std::string_view bytes, const std::string& base64, std::string_view mime,
           const RgbaImage& decoded) {
    // The JPEG decoder steps over junk between markers, even right after the start marker; the
    // sniffer takes a JPEG by the start every writer makes, a marker right after it.
    const bool sniffable = mime == "image/png" || bytes.starts_with("\xFF\xD8\xFF");
    if (sniffable && detectImageMimeType(bytes) != std::optional<std::string_view>(mime))
        fault("a picture the decoder reads is taken for another type");
    const ImageSize size = readImageSize(base64, mime);
    if (!size.known || size.width != decoded.width || size.height != decoded.height)
        fault("the header's size and the decoder's differ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string base64 = base64Encode(bytes);
    if (auto mime = detectImageMimeType(bytes))
        (void)readImageSize(base64, *mime);
    for (std::string_view mime : {"image/png", "image/jpeg", "image/gif", "image/webp"}) {
        (void)readImageSize(base64, mime);
        (void)readImageSize(bytes, mime);
    }
    // Small frames only: the decoders refuse a larger one at its header.
    constexpr uint64_t kMaxPixels = 1u << 16;
    if (auto png = decodePng(bytes, kMaxPixels))
        agree(bytes, base64, "image/png", *png);
    else if (auto jpeg = decodeJpeg(bytes, kMaxPixels))
        agree(bytes, base64, "image/jpeg", *jpeg);
    return 0;
}
