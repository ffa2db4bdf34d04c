#include "modes/rpc_line_splitter.h"

namespace vesk {

namespace {

// A buffer grown by one very long line is given back once that line is done.
constexpr size_t kKeptCapacity = size_t{1} << 20;

} // namespace

void RpcLineSplitter::append(std::string_view piece) {
    if (overLong_)
        return;
    size_t kept = 0;
    for (char c : piece)
        kept += c != '\r';
    if (line_.size() + kept > cap_) {
        overLong_ = true;
        std::string().swap(line_);
        return;
    }
    if (kept == piece.size()) {
        line_.append(piece);
        return;
    }
    for (char c : piece)
        if (c != '\r')
            line_.push_back(c);
}

void RpcLineSplitter::handOver(const LineFn& onLine) {
    if (overLong_)
        onLine({}, true);
    else
        onLine(line_, false);
    overLong_ = false;
    line_.clear();
    if (line_.capacity() > kKeptCapacity)
        std::string().swap(line_);
}

void RpcLineSplitter::feed(std::string_view block, const LineFn& onLine) {
    while (!block.empty()) {
        size_t end = block.find('\n');
        if (end == std::string_view::npos) {
            append(block);
            return;
        }
        std::string_view piece = block.substr(0, end);
        block.remove_prefix(end + 1);
        // Most lines arrive whole inside one block and hold no carriage return: those are handed
        // over where they lie, without a copy.
        if (line_.empty() && !overLong_ && piece.size() <= cap_ &&
            piece.find('\r') == std::string_view::npos) {
            onLine(piece, false);
            continue;
        }
        append(piece);
        handOver(onLine);
    }
}

void RpcLineSplitter::finish(const LineFn& onLine) {
    if (line_.empty() && !overLong_)
        return;
    handOver(onLine);
}

} // namespace vesk
