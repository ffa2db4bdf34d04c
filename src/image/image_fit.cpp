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
    const std::string_view mime = isJpeg ? kJpegMime : kPngMime;
    RgbaImage image = std::move(*decoded);
    const uint32_t W = image.width;
    const uint32_t H = image.height;

    ImageResult result;
    result.originalWidth = W;
    result.originalHeight = H;
    if (limits.noResize || (W <= limits.maxWidth && H <= limits.maxHeight &&
                            base64Length(bytes.size()) < limits.maxBytes)) {
        result.data.assign(bytes);
        result.mimeType = mime;
        result.width = W;
        result.height = H;
        result.resized = false;
        return result;
    }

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
    w = std::max<uint32_t>(w, 1);
    h = std::max<uint32_t>(h, 1);

    std::vector<uint8_t> qualities;
    for (uint8_t q : {limits.jpegQuality, uint8_t(85), uint8_t(70), uint8_t(55), uint8_t(40)})
        if (std::find(qualities.begin(), qualities.end(), q) == qualities.end())
            qualities.push_back(q);

    for (;;) {
        std::optional<RgbaImage> resampled;
        if (w != W || h != H) {
            // The decoded picture is given back while the resized one is made, so the two are
            // never held whole together; the rare round after a failed one decodes it again,
            // to the same pixels.
            if (image.pixels.empty()) {
                auto again = decode();
                if (!again)
                    return fail(again.error());
                image = std::move(*again);
            }
            auto r = resizeLanczos3Consuming(image, w, h);
            if (!r)
                return fail(r.error());
            resampled = std::move(*r);
        }
        const RgbaImage& round = resampled ? *resampled : image;

        // The candidates compete in the order PNG, then the qualities of the list: the smallest
        // base64 length wins and the earlier candidate wins a tie. The lengths of the JPEG files
        // come first, all qualities from one pass over the pixels and none of the files kept;
        // only the winning quality is then encoded for real. The PNG file comes last, so that,
        // many times larger than them on a photo, it can be abandoned as soon as it is certain
        // to lose.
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

        if (best && base64Length(best->data.size()) < limits.maxBytes) {
            result.data = std::move(best->data);
            result.mimeType = best->mime;
            result.width = w;
            result.height = h;
            result.resized = true;
            return result;
        }
        if (w == 1 && h == 1)
            return fail(Error::TooLarge);
        w = w == 1 ? 1 : std::max<uint32_t>(uint32_t(3ull * w / 4), 1);
        h = h == 1 ? 1 : std::max<uint32_t>(uint32_t(3ull * h / 4), 1);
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
