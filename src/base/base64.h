// Standard base64 (RFC 4648 alphabet A-Z a-z 0-9 + /, "=" padding).
#pragma once

#include "base/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// The padded encoding; its length is 4 * ceil(n / 3).
std::string base64Encode(std::string_view bytes);

// The length base64Encode gives for n bytes.
constexpr uint64_t base64Length(uint64_t n) {
    return (n + 2) / 3 * 4;
}

// Decodes padded or unpadded text. A character outside the alphabet, padding anywhere but the end,
// or a length that cannot come from an encoding fails with Corrupt.
Result<std::string> base64Decode(std::string_view text);

} // namespace vesk
