#include "image/image_fit.h"

namespace vesk {

// Until the codecs are in place every image is sent as stored.
Result<ImageResult> processImageAttachment(std::string_view, std::string_view, ImageLimits) {
    return fail(Error::UnsupportedFormat);
}

} // namespace vesk
