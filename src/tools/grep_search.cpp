/*
 * Searches one file, or text already in memory, for matching lines and appends each as a
 * "path:number: text" record to a FileMatches. searchFile fills a reusable SearchBuffer with
 * blocks that end on a newline, growing the buffer when one line fills it, and hands each block to
 * a single LineScanner that carries the line number across blocks. The scanner lets the matcher's
 * prefilter jump to candidate lines and counts newlines only up to each match. Files with a NUL
 * byte in the first probe window are passed over when skipBinary is set.
 */
#include "tools/grep_search.h"

#include "platform/file_reader.h"
#include "tools/output_limits.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {
namespace {

// Block size for files too big to read in one piece; a longer line grows the buffer.
constexpr size_t kBlockBytes = size_t{1} << 20;
// Floor on the buffer size, well above kBinaryProbeBytes, so the probe of the first fill covers
// the whole window unless the file is shorter.
constexpr size_t kMinBuffer = size_t{64} << 10;

// With SSE2, compares 16 bytes at a time: each newline lane compares to -1, so subtracting adds 1
// per lane, and _mm_sad_epu8 sums each 8-byte half into 16-bit values at lanes 0 and 4. Leftover
// bytes go through the scalar loop.
size_t countNewlines(const char* p, size_t n) {
    size_t count = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        // Byte counters overflow after 255 rounds.
        __m128i acc = zero;
        // At most 255 rounds keeps every byte lane at 255 or less, so no lane wraps before the
        // sums are taken.
        for (int round = 0; round < 255 && i + 16 <= n; ++round, i += 16)
            acc = _mm_sub_epi8(
                acc, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), nl));
        __m128i sums = _mm_sad_epu8(acc, zero);
        count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < n; ++i)
        count += p[i] == '\n';
    return count;
}

class LineScanner {
public:
    LineScanner(std::string_view displayPath, const FileSearch& search, FileMatches& out)
        : display_(displayPath), search_(search), matcher_(*search.matcher), out_(out) {}

    // Scans a block of whole lines (the last block may end without "\n"). False once the scan
    // must end: the limit is reached, abort was seen or memory ran out.
    bool scan(std::string_view block, bool lastBlock) {
        const char* d = block.data();
        const size_t n = block.size();
        const bool prefilter = matcher_.hasPrefilter();
        size_t pos = 0;
        size_t counted = 0; // line_ counts the lines before this offset
        size_t nextPoll = 0;
        while (pos < n) {
            // Abort is polled once per kAbortPollBytes of progress, not on every line.
            if (pos >= nextPoll) {
                if (search_.aborted && search_.aborted())
                    return false;
                nextPoll = pos + GrepMatcher::kAbortPollBytes;
            }
            size_t lineStart = pos;
            size_t from = pos;
            if (prefilter) {
                // No candidate means nothing later in the block can match, so the loop ends and
                // the newline count after it still covers the skipped bytes.
                size_t hit = matcher_.findCandidate(block, pos);
                if (hit == std::string_view::npos)
                    break;
                // The line starts after the last newline before the hit; when hit equals pos the
                // length is 0, nothing is found and the line starts at pos.
                const void* nl = memrchr(d + pos, '\n', hit - pos);
                lineStart = nl ? static_cast<size_t>(static_cast<const char*>(nl) - d) + 1 : pos;
                from = hit;
            }
            const void* nl = std::memchr(d + from, '\n', n - from);
            size_t lineEnd = nl ? static_cast<size_t>(static_cast<const char*>(nl) - d) : n;
            // Every trailing "\r" is dropped, so "abc\r\r\n" yields "abc".
            size_t textEnd = lineEnd;
            while (textEnd > lineStart && d[textEnd - 1] == '\r')
                --textEnd;
            std::string_view text(d + lineStart, textEnd - lineStart);
            if (matcher_.matches(text, search_.aborted)) {
                line_ += countNewlines(d + counted, lineStart - counted);
                counted = lineStart;
                if (!emit(line_ + 1, text))
                    return false;
            }
            // When the last line has no "\n", lineEnd is n, so pos becomes n + 1 and the loop
            // ends.
            pos = lineEnd + 1;
        }
        // A non-last block ends with "\n", so this makes line_ the count of lines before the next
        // block; after the last block it is never read again.
        if (!lastBlock)
            line_ += countNewlines(d + counted, n - counted);
        return true;
    }

private:
    bool emit(uint64_t number, std::string_view text) {
        bool cut = text.size() > kGrepLineCut;
        if (cut)
            text = text.substr(0, kGrepLineCut);
        // 24 characters hold the 20 digits of the largest uint64_t.
        char digits[24];
        auto numberEnd = std::to_chars(digits, digits + sizeof digits, number).ptr;
        std::string_view numberText(digits, static_cast<size_t>(numberEnd - digits));
        size_t bytes = display_.size() + 1 + numberText.size() + 2 + text.size();
        try {
            // The entry is recorded even when the text is not written, so sizes stay known past
            // the output cap.
            out_.lines.push_back({static_cast<uint32_t>(bytes), cut});
        } catch (const std::bad_alloc&) {
            return false;
        }
        // No file can put more than the output cap into the result, so text past it is only
        // measured (and once one line is not written, no later one is, so the written lines
        // are always the first ones).
        textStopped_ = textStopped_ || out_.text.size() + bytes > kMaxOutputBytes ||
                       (search_.sizesOnly && search_.sizesOnly->load(std::memory_order_relaxed));
        if (!textStopped_) {
            size_t oldSize = out_.text.size();
            try {
                out_.text.reserve(oldSize + bytes);
            } catch (const std::bad_alloc&) {
                // Removing the entry keeps lines and text in step when the text cannot be
                // appended.
                out_.lines.pop_back();
                return false;
            }
            out_.text += display_;
            out_.text += ':';
            out_.text += numberText;
            out_.text += ": ";
            out_.text += text;
        }
        // Compares against every entry in out_, including any that were there before this scan.
        return out_.lines.size() < search_.limit;
    }

    std::string_view display_;
    const FileSearch& search_;
    const GrepMatcher& matcher_;
    FileMatches& out_;
    uint64_t line_ = 0; // lines before the block being scanned, then before `counted`
    bool textStopped_ = false;
};

} // namespace

void searchText(std::string_view text, std::string_view displayPath, const FileSearch& search,
                FileMatches& out) {
    // A zero limit or a pattern that can match nothing appends nothing.
    if (search.limit == 0 || search.matcher->matchesNothing())
        return;
    // The whole text is one last block; nothing follows, so the scan result is not needed.
    LineScanner(displayPath, search, out).scan(text, true);
}

Result<void> searchFile(const std::string& path, std::string_view displayPath,
                        const FileSearch& search, SearchBuffer& buffer, FileMatches& out) {
    // Opening comes before the limit check, so a file that cannot be opened is an error even with
    // limit 0.
    auto reader = FileReader::open(path);
    if (!reader)
        return fail(reader.error());
    if (search.limit == 0 || search.matcher->matchesNothing())
        return {};

    const size_t startLines = out.lines.size();
    const size_t startText = out.text.size();
    // Undoes this file's appended lines and text, so a read or allocation failure leaves out as it
    // was.
    auto dropPartial = [&] {
        out.lines.resize(startLines);
        out.text.resize(startText);
    };
    try {
        uint64_t size = reader->size();
        // One byte more than the file lets the read after its last byte return 0 inside the
        // buffer, so a small file is scanned as a single last block. Example: a 10-byte file wants
        // 11, raised to 64 KiB.
        size_t want = size < kBlockBytes ? static_cast<size_t>(size) + 1 : kBlockBytes;
        want = std::max(want, kMinBuffer);
        // The buffer only grows and is kept for the next file.
        if (buffer.capacity < want) {
            buffer.data = std::make_unique_for_overwrite<char[]>(want);
            buffer.capacity = want;
        }
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    }

    LineScanner scanner(displayPath, search, out);
    size_t have = 0;
    bool probed = !search.skipBinary;
    for (;;) {
        bool end = false;
        // Fills the buffer until it is full or a read returns 0 (end of file).
        while (have < buffer.capacity) {
            auto got = reader->read(buffer.data.get() + have, buffer.capacity - have);
            if (!got) {
                dropPartial();
                return fail(got.error());
            }
            if (*got == 0) {
                end = true;
                break;
            }
            have += *got;
        }
        char* d = buffer.data.get();
        if (!probed) {
            // The buffer holds at least 64 KiB, or the whole file.
            probed = true;
            if (std::memchr(d, '\0', std::min(have, kBinaryProbeBytes)))
                return {};
        }
        if (end) {
            // At end of file, whatever remains, with or without a final newline, is the last
            // block; lines found before a memory failure are kept.
            scanner.scan(std::string_view(d, have), true);
            return {};
        }
        // The scanned block ends at the last newline; the partial line after it is carried to the
        // next round.
        const void* nl = memrchr(d, '\n', have);
        if (!nl) {
            // One line fills the whole buffer: make room for more of it.
            try {
                // Here have equals capacity, so the whole buffer is copied. Example: 1 MiB grows
                // to 2 MiB, then the next round reads more of the line.
                size_t grown = buffer.capacity * 2;
                auto bigger = std::make_unique_for_overwrite<char[]>(grown);
                std::memcpy(bigger.get(), d, have);
                buffer.data = std::move(bigger);
                buffer.capacity = grown;
            } catch (const std::bad_alloc&) {
                dropPartial();
                return fail(Error::OutOfMemory);
            }
            continue;
        }
        size_t blockEnd = static_cast<size_t>(static_cast<const char*>(nl) - d) + 1;
        // A false scan (limit, abort or memory) ends the file with the lines found so far, not
        // dropped.
        if (!scanner.scan(std::string_view(d, blockEnd), false))
            return {};
        // Moves the unfinished line to the buffer front so the next reads continue it.
        std::memmove(d, d + blockEnd, have - blockEnd);
        have -= blockEnd;
    }
}

} // namespace vesk
