// The line splitter of response bodies: however the body is cut into chunks, the lines it hands
// over are the body's lines up to and including each LF, and the remainder is the unterminated
// tail; a line gathered across chunks longer than the cap ends the stream instead of being cut.
#include "providers/sse_line_splitter.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "line splitter fault: %s\n", what);
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // Two bytes choose the cut: a chunk size and a cap on gathered lines.
    const size_t chunk = 1 + data[0] % 32;
    const size_t cap = 1 + data[1];
    std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<std::string_view> expected;
    size_t start = 0;
    for (size_t lf; (lf = body.find('\n', start)) != std::string_view::npos; start = lf + 1)
        expected.push_back(body.substr(start, lf + 1 - start));
    const std::string_view tail = body.substr(start);

    vesk::SseLineSplitter splitter(cap);
    std::vector<std::string> got;
    bool overflowed = false;
    for (size_t at = 0; at < body.size() && !overflowed; at += chunk) {
        overflowed = !splitter.feed(body.substr(at, chunk), [&](std::string_view line) {
            got.emplace_back(line);
            return true;
        });
    }
    if (got.size() > expected.size())
        fault("more lines than the body holds");
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != expected[i])
            fault("a line differs from the body's");
    if (overflowed != splitter.overflowed())
        fault("overflow not reported");
    if (overflowed) {
        // The line being gathered when the cap was passed is longer than the cap.
        std::string_view next = got.size() < expected.size() ? expected[got.size()] : tail;
        if (next.size() <= cap)
            fault("a line within the cap was refused");
        return 0;
    }
    if (got.size() != expected.size())
        fault("a line was lost");
    if (splitter.takeRemainder() != tail)
        fault("the unterminated tail was not kept");
    return 0;
}
