/*
 * Reads and rewrites kitty graphics commands held as plain strings. graphicsKeys cuts the key list
 * off a row, forEachPair walks its comma-separated pairs, and keyValue reads a number from them.
 * The public functions build on these to make chunked transmissions, reduce a stored row to a
 * placement by id, collect ids, and rewrite a row so only part of the image shows. Each call
 * returns a fresh value, with no state kept between calls.
 */
#include "terminal/kitty_graphics.h"

#include <algorithm>

namespace vesk {

namespace {

constexpr size_t kChunk = 4096;

// The keys after "\e_G" up to ";" (or the end), and whether a ";" was there.
struct Keys {
    std::string_view text;
    bool hasPayload = false;
};
Keys graphicsKeys(std::string_view row) {
    // The first three bytes are skipped without being checked. A row shorter than that yields
    // empty keys.
    std::string_view rest = row.substr(std::min<size_t>(3, row.size()));
    auto semi = rest.find(';');
    return {rest.substr(0, semi), semi != std::string_view::npos};
}

// Calls f once per comma-separated piece, empty pieces included: "a=1,,b=2" gives three calls, and
// an empty list gives one call with an empty pair.
template <typename F> void forEachPair(std::string_view keys, F&& f) {
    while (true) {
        auto comma = keys.find(',');
        f(keys.substr(0, comma));
        if (comma == std::string_view::npos)
            return;
        keys.remove_prefix(comma + 1);
    }
}

// Digits after the '=' of a pair, as u32 without overflow checks.
std::optional<uint32_t> pairNumber(std::string_view value) {
    if (value.empty() || value[0] < '0' || value[0] > '9')
        return std::nullopt;
    uint32_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    return n;
}

std::optional<uint32_t> keyValue(std::string_view keys, std::string_view key) {
    std::optional<uint32_t> found;
    bool seen = false;
    forEachPair(keys, [&](std::string_view pair) {
        // Only the first pair naming the key counts, even if its value has no digits. The key must
        // be followed directly by '=', so key "i" ignores "id=3".
        if (seen || pair.size() <= key.size() || !pair.starts_with(key) || pair[key.size()] != '=')
            return;
        seen = true;
        found = pairNumber(pair.substr(key.size() + 1));
    });
    return found;
}

} // namespace

std::string buildKittyTransmission(uint32_t columns, uint32_t rows, uint32_t id,
                                   std::string_view data) {
    std::string out = "\x1b_Ga=T,f=100,q=2,C=1,c=" + std::to_string(columns) +
                      ",r=" + std::to_string(rows) + ",i=" + std::to_string(id);
    if (data.size() <= kChunk) {
        ((out += ';') += data) += "\x1b\\";
        return out;
    }
    ((out += ",m=1;") += data.substr(0, kChunk)) += "\x1b\\";
    for (size_t at = kChunk; at < data.size(); at += kChunk) {
        bool last = at + kChunk >= data.size();
        out += last ? "\x1b_Gm=0;" : "\x1b_Gm=1;";
        (out += data.substr(at, kChunk)) += "\x1b\\";
    }
    return out;
}

bool isGraphicsRow(std::string_view row) {
    return row.starts_with("\x1b_G");
}

std::optional<uint32_t> graphicsKeyValue(std::string_view row, std::string_view key) {
    if (!isGraphicsRow(row))
        return std::nullopt;
    return keyValue(graphicsKeys(row).text, key);
}

std::vector<uint32_t> collectImageIds(const std::vector<std::string>& rows, size_t count) {
    std::vector<uint32_t> ids;
    count = std::min(count, rows.size());
    for (size_t k = 0; k < count; ++k) {
        std::string_view row = rows[k];
        // Only the "\e_" prefix and a length of four are checked here. A row without an i key adds
        // nothing, and the linear find keeps first-seen order.
        if (row.size() < 4 || !row.starts_with("\x1b_"))
            continue;
        auto id = keyValue(graphicsKeys(row).text, "i");
        if (id && std::find(ids.begin(), ids.end(), *id) == ids.end())
            ids.push_back(*id);
    }
    return ids;
}

std::optional<std::string> toPlacementCommand(std::string_view row) {
    Keys keys = graphicsKeys(row);
    if (!keys.hasPayload)
        return std::nullopt;
    // Pairs are kept by their first letter, so "\e_Ga=T,f=100,q=2,C=1,c=8,r=3,i=7;..." becomes
    // "\e_Ga=p,q=2,C=1,c=8,r=3,i=7\e\\".
    static constexpr std::string_view kPlacementKeys = "ipxywhXYcrCUzPQHV";
    std::string out = "\x1b_Ga=p,q=2";
    forEachPair(keys.text, [&](std::string_view pair) {
        if (!pair.empty() && kPlacementKeys.find(pair[0]) != std::string_view::npos)
            (out += ',') += pair;
    });
    out += "\x1b\\";
    return out;
}

std::string formatPlacementKeys(uint32_t y, uint32_t h, uint32_t rows) {
    return ",y=" + std::to_string(y) + ",h=" + std::to_string(h) + ",r=" + std::to_string(rows);
}

std::optional<std::string> clipImagePlacement(std::string_view row, uint32_t a, uint32_t b,
                                              uint32_t c, uint32_t d) {
    if (!isGraphicsRow(row) || c >= a || d == 0)
        return std::nullopt;
    uint32_t v = std::min(d, a - c);
    // Starting at the top with every row visible needs no cut.
    if (c == 0 && v >= a)
        return std::nullopt;
    auto semi = row.find(';', 3);
    if (semi == std::string_view::npos)
        return std::nullopt;
    // Pixel rows follow cell rows proportionally, computed in 64-bit arithmetic: the top is
    // rounded down, the bottom rounded up and clamped, and h is at least 1. For 10 rows, 200
    // pixels, first 3 and 4 visible: v=4, y=60, bottom=140, h=80.
    uint64_t y = uint64_t{b} * c / a;
    uint64_t bottom = std::min<uint64_t>((uint64_t{b} * (c + v) + a - 1) / a, b);
    uint64_t h = bottom > y ? std::max<uint64_t>(bottom - y, 1) : 1;
    std::string out = "\x1b_";
    bool first = true;
    // The range starts at 'G', which rides on the first pair and is written back after "\e_". Old
    // h, r and y pairs are dropped so that the appended ones are the only ones.
    forEachPair(row.substr(2, semi - 2), [&](std::string_view pair) {
        if (pair.starts_with("h=") || pair.starts_with("r=") || pair.starts_with("y="))
            return;
        if (!first)
            out += ',';
        first = false;
        out += pair;
    });
    out += formatPlacementKeys(static_cast<uint32_t>(y), static_cast<uint32_t>(h), v);
    out += row.substr(semi);
    return out;
}

bool isClippedImageRow(std::string_view row) {
    if (!isGraphicsRow(row))
        return false;
    Keys keys = graphicsKeys(row);
    if (!keys.hasPayload)
        return false;
    bool clipped = false;
    forEachPair(keys.text,
                [&](std::string_view pair) { clipped = clipped || pair.starts_with("y="); });
    return clipped;
}

} // namespace vesk
