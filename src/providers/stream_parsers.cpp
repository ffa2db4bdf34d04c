#include "providers/stream_parsers.h"

namespace vesk {

std::string_view trimSseLine(std::string_view line) {
    auto isTrim = [](char c) {
        return c == ' ' || c == '\r' || c == '\n';
    };
    while (!line.empty() && isTrim(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isTrim(line.back()))
        line.remove_suffix(1);
    return line;
}

bool sseDataPayload(std::string_view line, std::string_view& payload) {
    line = trimSseLine(line);
    if (line.size() < 5 || !line.starts_with("data:"))
        return false;
    payload = trimSseLine(line.substr(5));
    return true;
}

} // namespace vesk
