// Standard input of the RPC mode cut into command lines: bytes arrive in blocks of any size, a
// line feed ends a line, carriage returns are dropped wherever they occur, and a last line without
// a line feed is handed over at the end. A line longer than the cap is not kept: its bytes are
// skipped up to its line feed and it is handed over as over-long, so one runaway line cannot take
// unbounded memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr size_t kRpcLineCap = size_t{64} << 20; // 64 MiB

class RpcLineSplitter {
public:
    // `bytes` is valid only during the call; `overLong` lines come with empty bytes.
    using LineFn = std::function<void(std::string_view bytes, bool overLong)>;

    explicit RpcLineSplitter(size_t cap = kRpcLineCap) : cap_(cap) {}

    void feed(std::string_view block, const LineFn& onLine);
    // End of input: the collected bytes, when there are any, are the last line.
    void finish(const LineFn& onLine);

private:
    void append(std::string_view piece);
    void handOver(const LineFn& onLine);

    size_t cap_;
    std::string line_;
    bool overLong_ = false;
};

} // namespace vesk
