#include "image/image_fit.h"

#include "base/base64.h"
#include "image/jpeg_decoder.h"
#include "image/jpeg_encoder.h"
#include "image/lanczos_resizer.h"
#include "image/png_decoder.h"
#include "image/png_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vesk {

namespace {

constexpr std::string_view kJpegMime = "image/jpeg";
constexpr std::string_view kPngMime = "image/png";
constexpr char kPngSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};

bool startsWithJpeg(std::string_view b) {
    return b.size() >= 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8;
}
bool startsWithPng(std::string_view b) {
    return b.size() >= 8 && std::memcmp(b.data(), kPngSignature, 8) == 0;
}

// Only OutOfMemory and TooLarge keep their meaning for the caller; any other decoder failure,
// an unsupported coding process included, means the file cannot be used.
Error decodeError(Error e) {
    return e == Error::OutOfMemory || e == Error::TooLarge ? e : Error::Corrupt;
}

uint32_t roundedSide(double v) {
    return uint32_t(std::round(v));
}

struct Candidate {
    std::string data;
    std::string_view mime;
};

struct Size {
    uint32_t w, h;
};

// The first round's size: the decoded size brought within the largest width and height, the
// aspect ratio kept, never larger than the source in either direction.
Size firstTarget(uint32_t W, uint32_t H, const ImageLimits& limits) {
    uint32_t w = W;
    uint32_t h = H;
    if (W > limits.maxWidth) {
        h = roundedSide(double(limits.maxWidth) * H / W);
        w = limits.maxWidth;
    }
    if (h > limits.maxHeight) {
        w = roundedSide(double(limits.maxHeight) * w / h);
        h = limits.maxHeight;
    }
    return {std::max<uint32_t>(w, 1), std::max<uint32_t>(h, 1)};
}

// Each side three quarters of the last round's, a side of 1 staying 1.
Size nextTarget(Size s) {
    return {s.w == 1 ? 1 : std::max<uint32_t>(uint32_t(3ull * s.w / 4), 1),
            s.h == 1 ? 1 : std::max<uint32_t>(uint32_t(3ull * s.h / 4), 1)};
}

// The first quality, then 85, 70, 55 and 40, each once.
std::vector<uint8_t> qualityList(uint8_t first) {
    std::vector<uint8_t> qualities;
    for (uint8_t q : {first, uint8_t(85), uint8_t(70), uint8_t(55), uint8_t(40)})
        if (std::find(qualities.begin(), qualities.end(), q) == qualities.end())
            qualities.push_back(q);
    return qualities;
}

// The candidates compete in the order PNG, then the qualities of the list: the smallest base64
// length wins and the earlier candidate wins a tie. The lengths of the JPEG files come first, all
// qualities from one pass over the pixels and none of the files kept; only the winning quality is
// then encoded for real. The PNG file comes last, so that, many times larger than them on a
// photo, it can be abandoned as soon as it is certain to lose. None when every encoding failed.
std::optional<Candidate> bestEncoding(const RgbaImage& round,
                                      const std::vector<uint8_t>& qualities) {
    std::optional<Candidate> best;
    const auto lengths = jpegFileLengths(round, qualities);
    std::optional<size_t> bestQuality;
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] &&
            (!bestQuality || base64Length(*lengths[i]) < base64Length(*lengths[*bestQuality])))
            bestQuality = i;
    if (bestQuality)
        if (auto jpeg = encodeJpeg(round, qualities[*bestQuality]))
            best = Candidate{std::move(*jpeg), kJpegMime};
    // Standing first, the PNG file wins with a base64 length equal to the best JPEG's: with a
    // best of n bytes it may have up to 3 * ceil(n / 3).
    if (auto png = encodePng(round, best ? 3 * ((best->data.size() + 2) / 3) : SIZE_MAX);
        png && (!best || base64Length(png->size()) <= base64Length(best->data.size())))
        best = Candidate{std::move(*png), kPngMime};
    return best;
}

Result<ImageResult> fit(std::string_view bytes, std::string_view mimeType, ImageLimits limits) {
    bool isJpeg = mimeType == "image/jpeg" || mimeType == "image/jpg" || startsWithJpeg(bytes);
    bool isPng = !isJpeg && (mimeType == "image/png" || startsWithPng(bytes));
    if (!isJpeg && !isPng)
        return fail(Error::UnsupportedFormat);

    if (isJpeg ? bytes.size() < 4 || !startsWithJpeg(bytes)
               : bytes.size() < 57 || !startsWithPng(bytes))
        return fail(Error::Corrupt);
    auto decode = [&]() -> Result<RgbaImage> {
        auto decoded =
            isJpeg ? decodeJpeg(bytes, limits.maxPixels) : decodePng(bytes, limits.maxPixels);
        if (!decoded)
            return fail(decodeError(decoded.error()));
        return decoded;
    };
    auto decoded = decode();
    if (!decoded)
        return fail(decoded.error());
    RgbaImage image = std::move(*decoded);
    const uint32_t W = image.width;
    const uint32_t H = image.height;

    ImageResult result;
    result.originalWidth = W;
    result.originalHeight = H;
    if (limits.noResize || (W <= limits.maxWidth && H <= limits.maxHeight &&
                            base64Length(bytes.size()) < limits.maxBytes)) {
        result.data.assign(bytes);
        result.mimeType = isJpeg ? kJpegMime : kPngMime;
        result.width = W;
        result.height = H;
        result.resized = false;
        return result;
    }

    const std::vector<uint8_t> qualities = qualityList(limits.jpegQuality);
    for (Size target = firstTarget(W, H, limits);; target = nextTarget(target)) {
        std::optional<RgbaImage> resampled;
        if (target.w != W || target.h != H) {
            // The decoded picture is given back while the resized one is made, so the two are
            // never held whole together; the rare round after a failed one decodes it again,
            // to the same pixels.
            if (image.pixels.empty()) {
                auto again = decode();
                if (!again)
                    return fail(again.error());
                image = std::move(*again);
            }
            auto r = resizeLanczos3Consuming(image, target.w, target.h);
            if (!r)
                return fail(r.error());
            resampled = std::move(*r);
        }
        auto best = bestEncoding(resampled ? *resampled : image, qualities);
        if (best && base64Length(best->data.size()) < limits.maxBytes) {
            result.data = std::move(best->data);
            result.mimeType = best->mime;
            result.width = target.w;
            result.height = target.h;
            result.resized = true;
            return result;
        }
        if (target.w == 1 && target.h == 1)
            return fail(Error::TooLarge);
    }
}

} // namespace

Result<ImageResult> processImageAttachment(std::string_view bytes, std::string_view mimeType,
                                           ImageLimits limits) {
    try {
        return fit(bytes, mimeType, limits);
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return fail(Error::OutOfMemory);
    }
}

} // namespace vesk
