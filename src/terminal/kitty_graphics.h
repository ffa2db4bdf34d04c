// Kitty terminal graphics rows. An image in the transcript is one graphics row (a complete kitty
// command carrying the PNG data, "\e_G" keys ";" payload "\e\\") followed by filler rows for the
// rest of its height, which the frame writer never writes. The frame writer transmits an image's
// data once and afterwards only places it by id; these are the string operations it (and the
// transcript view, which clips images scrolled partly out of view) uses on such rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vesk {

// Cell and pixel size of every image the image view has built a row for, by image id.
struct ImageGeometry {
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
};
using ImageRegistry = std::unordered_map<uint32_t, ImageGeometry>;
// Ids whose data the terminal has received.
using TransmittedImages = std::unordered_set<uint32_t>;

inline constexpr std::string_view kDeleteAllPlacements = "\x1b_Ga=d,d=a,q=2\x1b\\";

// The transmission row of a PNG image given as base64 text: transmit and display, no replies,
// cursor not moved; data longer than 4096 bytes is sent in 4096-byte pieces.
std::string buildKittyTransmission(uint32_t columns, uint32_t rows, uint32_t id,
                                   std::string_view base64Png);

// A row that begins "\e_G".
bool isGraphicsRow(std::string_view row);
// The value of key `key` ("i", "r", ...) among the row's keys, when a digit follows "key=".
std::optional<uint32_t> graphicsKeyValue(std::string_view row, std::string_view key);

// The distinct image ids of the first `count` rows, in first-seen order.
std::vector<uint32_t> collectImageIds(const std::vector<std::string>& rows, size_t count);

// The placement command of a transmission row: "\e_Ga=p,q=2" and the row's placement keys,
// payload dropped. None when no ";" follows the keys.
std::optional<std::string> toPlacementCommand(std::string_view row);

// The same command showing only image rows [firstVisible, firstVisible + v) with
// v = min(visibleRows, totalRows - firstVisible), the source pixel rows computed from the
// image's pixel height. None when the row is no graphics command, nothing would be cut, or
// nothing would show.
std::optional<std::string> clipImagePlacement(std::string_view row, uint32_t totalRows,
                                              uint32_t pixelHeight, uint32_t firstVisible,
                                              uint32_t visibleRows);

// ",y=<y>,h=<h>,r=<rows>".
std::string formatPlacementKeys(uint32_t y, uint32_t h, uint32_t rows);

// A graphics command already cut to the window (one of its keys is y).
bool isClippedImageRow(std::string_view row);

} // namespace vesk
