// The terminal's own answers that arrive among the typed bytes: cursor-position reports (asked
// by the frame writer and the width calibration), kitty keyboard flags reports and primary
// device-attributes replies (asked by set-up). The input readers take these out of the stream
// before key decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk {

// ESC "[" row ";" column "R", both 1-based as reported; valid false (and zeros) for anything
// else.
struct CursorReport {
    uint16_t row = 0;
    uint16_t column = 0;
    bool valid = false;
};
CursorReport parseCursorPositionReport(std::string_view bytes);

// ESC "[?" digits "u": the flags, or none.
std::optional<uint32_t> parseKittyFlagsReport(std::string_view bytes);

// ESC "[?" then digits and ";" then "c".
bool isDeviceAttributesReply(std::string_view bytes);

} // namespace vesk
