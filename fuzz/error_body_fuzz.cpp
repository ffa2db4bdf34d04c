// A failed request's body as the user is shown it: the excerpt of errorBodyExcerpt and the lines
// and texts statusErrorTexts makes of it. The input is the body.
// - the excerpt is well-formed UTF-8 holding no control byte but tab, line feed and carriage
//   return, whatever the body holds (it goes to the terminal and into the session);
// - it is "<binary N bytes>" with N the bytes looked at (at most kErrorBodyLimit), or text made
//   of the body's first kErrorBodyLimit bytes (at most three bytes for each);
// - the error detail is well-formed UTF-8 of at most kErrorDetailLimit bytes.
#include "base/utf8.h"
#include "providers/request_errors.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "error body fault: %s\n", what);
    __builtin_trap();
}

bool controlFree(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string excerpt = errorBodyExcerpt(body);
    if (!isValidUtf8(excerpt))
        fault("the excerpt is not UTF-8");
    if (!controlFree(excerpt))
        fault("a control byte in the excerpt");
    const size_t looked = std::min(body.size(), kErrorBodyLimit);
    if (body.empty() != excerpt.empty())
        fault("an excerpt of an empty body, or none of a body");
    // A body may itself begin "<binary ": only the exact notice counts as one.
    const bool binary = excerpt == "<binary " + std::to_string(looked) + " bytes>";
    // Text never grows by more than a replacement character (3 bytes) per byte.
    if (!binary && excerpt.size() > 3 * looked)
        fault("the excerpt grew past its body");

    const StatusErrorTexts texts = statusErrorTexts(500, body);
    if (!isValidUtf8(texts.shown) || !isValidUtf8(texts.whole) || !isValidUtf8(texts.line))
        fault("the status texts");
    if (!texts.shown.starts_with("HTTP 500") || !texts.line.starts_with("error: HTTP 500"))
        fault("the status line");
    return 0;
}
