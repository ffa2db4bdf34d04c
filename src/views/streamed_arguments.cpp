#include "views/streamed_arguments.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/utf8.h"
#include "render/plain_text.h"

namespace vesk {

namespace {

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr uint32_t kReplacement = 0xFFFD;

} // namespace

// The text is made fit for the console a code point at a time, as consoleArgumentText makes the
// whole: a byte that begins or continues no well-formed sequence is one U+FFFD, and a code point
// that stripUnsupportedGlyphs removes is not taken.
void CleanLineCounter::feed(std::string_view bytes) {
    for (const char ch : bytes) {
        if (pendingUtf8_.empty() && static_cast<uint8_t>(ch) < 0x80) {
            take(static_cast<uint8_t>(ch));
            continue;
        }
        pendingUtf8_ += ch;
        while (!pendingUtf8_.empty()) {
            const size_t n = utf8InputSequenceLength(pendingUtf8_);
            if (n == 0)
                break; // the bytes so far may still become a sequence
            std::string_view piece = std::string_view(pendingUtf8_).substr(0, n);
            if (utf8SequenceLength(pendingUtf8_, 0) == 0)
                piece = kReplacementCharacter;
            if (piece.size() == 1 ||
                !stripUnsupportedGlyphs(piece, GlyphFilter::ToolArguments).empty())
                for (const char c : piece)
                    take(static_cast<uint8_t>(c));
            pendingUtf8_.erase(0, n);
        }
    }
}

void CleanLineCounter::Lines::take(uint8_t b) {
    if (pendingC2) {
        pendingC2 = false;
        if (b >= 0x80 && b <= 0x9F)
            return; // a C1 control: it goes with its lead byte
        filledLines = lineFeeds + 1;
    }
    if (b == '\n')
        ++lineFeeds;
    else if (b == 0xC2)
        pendingC2 = true;
    else if (b > 0x20 && b != 0x7F)
        filledLines = lineFeeds + 1;
    // Spaces, tabs (three spaces once cleaned) and dropped controls (ESC among them) leave a line
    // blank.
}

void CleanLineCounter::take(uint8_t b) {
    switch (escapes_.read(b)) {
    case EscapeReader::Step::text:
        lines_.take(b);
        return;
    case EscapeReader::Step::starts:
        // Text made fit for the console has no 0xC2 without its second byte, so a C1 control
        // cannot span the sequence.
        if (lines_.pendingC2) {
            lines_.pendingC2 = false;
            lines_.filledLines = lines_.lineFeeds + 1;
        }
        return;
    case EscapeReader::Step::inside:
        // The first byte inside is the "[" or "]" that opened a CSI or OSC: dropped either way.
        if (!ifNeverEnds_)
            ifNeverEnds_ = lines_;
        else
            ifNeverEnds_->take(b);
        return;
    case EscapeReader::Step::ends:
        ifNeverEnds_.reset();
        return;
    }
}

uint64_t CleanLineCounter::count() const {
    if (!pendingUtf8_.empty()) {
        // Until the rest arrives, each byte of a sequence cut short reads as one U+FFFD.
        CleanLineCounter ended = *this;
        ended.pendingUtf8_.clear();
        for (size_t i = 0; i < pendingUtf8_.size(); ++i)
            for (const char c : kReplacementCharacter)
                ended.take(static_cast<uint8_t>(c));
        return ended.count();
    }
    return ifNeverEnds_ ? ifNeverEnds_->count() : lines_.count();
}

void StreamedArguments::clear() {
    raw_.clear();
    scanned_ = 0;
    state_ = State::start;
    members_.clear();
    decoder_ = {};
    otherInString_ = false;
    otherEscape_ = false;
}

void StreamedArguments::append(std::string_view piece) {
    raw_.append(piece);
    size_t at = scanned_;
    while (at < raw_.size()) {
        if (state_ == State::invalid || state_ == State::notObject) {
            at = raw_.size();
            break;
        }
        if (state_ == State::key || state_ == State::text) {
            Member& m = members_.back();
            const bool key = state_ == State::key;
            const size_t end = key ? readString(at, m.key, m.keyFull, nullptr)
                                   : readString(at, m.head, m.headFull, &m.lines);
            if (end == std::string::npos) {
                at = raw_.size();
                break;
            }
            at = end;
            if (key) {
                m.keyDone = true;
                state_ = State::colon;
            } else {
                m.complete = true;
                state_ = State::commaOrEnd;
            }
            continue;
        }
        step(at);
        ++at;
    }
    scanned_ = at;
}

// Decodes string bytes from `at` into `out` (its first kHeadBytes bytes) and `lines`: the
// position after the closing quote, or npos when the string goes on past what has arrived.
size_t StreamedArguments::readString(size_t at, std::string& out, bool& full,
                                     CleanLineCounter* lines) {
    Decoder& d = decoder_;
    // Bytes past the head are still decoded for the line count, but not kept.
    std::string spill;
    const auto emit = [&](std::string_view bytes) {
        if (lines)
            lines->feed(bytes);
        if (full)
            return;
        if (bytes.size() > kHeadBytes - out.size()) {
            size_t n = kHeadBytes - out.size();
            while (n > 0 && (static_cast<uint8_t>(bytes[n]) & 0xC0) == 0x80)
                --n;
            out.append(bytes.substr(0, n));
            full = true;
            return;
        }
        out.append(bytes);
    };
    const auto emitCodepoint = [&](uint32_t c) {
        spill.clear();
        appendUtf8(spill, c);
        emit(spill);
    };
    const auto flushSurrogate = [&] {
        if (d.highSurrogate) {
            d.highSurrogate = 0;
            emitCodepoint(kReplacement);
        }
    };
    const std::string_view raw = raw_;
    while (at < raw.size()) {
        const char c = raw[at];
        if (d.hexDigits > 0) {
            const int v = hexDigitValue(c);
            if (v < 0) {
                // A broken \u escape: its character is lost, the byte is read again as text.
                d.hexDigits = 0;
                flushSurrogate();
                emitCodepoint(kReplacement);
                continue;
            }
            d.unit = (d.unit << 4) | static_cast<uint32_t>(v);
            ++at;
            if (++d.hexDigits <= 4)
                continue;
            d.hexDigits = 0;
            const uint32_t unit = d.unit;
            if (unit >= 0xDC00 && unit <= 0xDFFF && d.highSurrogate) {
                const uint32_t high = d.highSurrogate;
                d.highSurrogate = 0;
                emitCodepoint(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            flushSurrogate();
            if (unit >= 0xD800 && unit <= 0xDBFF)
                d.highSurrogate = unit;
            else
                emitCodepoint(unit >= 0xDC00 && unit <= 0xDFFF ? kReplacement : unit);
            continue;
        }
        if (d.escape) {
            d.escape = false;
            ++at;
            if (c == 'u') {
                d.hexDigits = 1; // reading: 1 + the digits read so far
                d.unit = 0;
                continue;
            }
            flushSurrogate();
            const char decoded = c == 'b'   ? '\b'
                                 : c == 'f' ? '\f'
                                 : c == 'n' ? '\n'
                                 : c == 'r' ? '\r'
                                 : c == 't' ? '\t'
                                            : c;
            emit(std::string_view(&decoded, 1));
            continue;
        }
        // Plain bytes up to the next quote or backslash, in one piece.
        size_t stop = at;
        while (stop < raw.size() && raw[stop] != '"' && raw[stop] != '\\')
            ++stop;
        if (stop > at) {
            flushSurrogate();
            emit(raw.substr(at, stop - at));
        }
        at = stop;
        if (at == raw.size())
            break;
        ++at;
        if (raw[at - 1] == '"') {
            flushSurrogate();
            d = {};
            return at;
        }
        d.escape = true;
    }
    return std::string::npos;
}

void StreamedArguments::endOther(size_t at) {
    Member& m = members_.back();
    m.valueEnd = at;
    m.complete = true;
}

void StreamedArguments::step(size_t at) {
    const char c = raw_[at];
    switch (state_) {
    case State::start:
        if (c == '{')
            state_ = State::keyOrEnd;
        else if (!isJsonSpace(c))
            state_ = State::notObject;
        return;
    case State::keyOrEnd:
        if (c == '"') {
            members_.emplace_back();
            decoder_ = {};
            state_ = State::key;
        } else if (c == '}') {
            state_ = State::done;
        } else if (!isJsonSpace(c)) {
            state_ = State::invalid;
        }
        return;
    case State::colon:
        if (c == ':')
            state_ = State::valueStart;
        else if (!isJsonSpace(c))
            state_ = State::invalid;
        return;
    case State::valueStart:
        if (isJsonSpace(c))
            return;
        members_.back().valueStarted = true;
        if (c == '"') {
            members_.back().isText = true;
            decoder_ = {};
            state_ = State::text;
            return;
        }
        members_.back().valueStart = at;
        otherInString_ = false;
        otherEscape_ = false;
        state_ = State::other;
        break; // the byte is the value's first
    case State::commaOrEnd:
        if (c == ',')
            state_ = State::keyOrEnd;
        else if (c == '}')
            state_ = State::done;
        else if (!isJsonSpace(c))
            state_ = State::invalid;
        return;
    case State::done:
        if (!isJsonSpace(c))
            state_ = State::invalid;
        return;
    default:
        break;
    }
    if (state_ != State::other)
        return;
    Member& m = members_.back();
    if (otherInString_) {
        if (otherEscape_)
            otherEscape_ = false;
        else if (c == '\\')
            otherEscape_ = true;
        else if (c == '"')
            otherInString_ = false;
        return;
    }
    const bool nested = m.openArrays > 0 || m.openObjects > 0;
    switch (c) {
    case '"':
        otherInString_ = true;
        return;
    case '[':
        ++m.openArrays;
        return;
    case '{':
        ++m.openObjects;
        return;
    case ']':
        if (m.openArrays > 0)
            --m.openArrays;
        else if (!nested)
            state_ = State::invalid;
        return;
    case '}':
        if (m.openObjects > 0) {
            --m.openObjects;
        } else if (!nested) {
            endOther(at);
            state_ = State::done;
        }
        return;
    case ',':
        if (!nested) {
            endOther(at);
            state_ = State::keyOrEnd;
        }
        return;
    default:
        if (!nested && isJsonSpace(c)) {
            endOther(at);
            state_ = State::commaOrEnd;
        }
        return;
    }
}

JsonValue StreamedArguments::preview() const {
    switch (state_) {
    case State::notObject:
        if (raw_.size() > kHeadBytes)
            return nullptr;
        return parseToolArguments(raw_);
    case State::invalid:
        return nullptr;
    case State::start:
        return raw_.empty() ? JsonValue::object() : JsonValue();
    default:
        break;
    }
    JsonValue args = JsonValue::object();
    for (const Member& m : members_) {
        if (!m.keyDone || !m.valueStarted)
            break;
        JsonValue value;
        if (m.isText) {
            const bool lone = endsInHighSurrogate(m) && !m.headFull;
            value = lone ? m.head + std::string(kReplacementCharacter) : m.head;
        } else {
            const size_t end = m.complete ? m.valueEnd : raw_.size();
            const std::string_view json =
                std::string_view(raw_).substr(m.valueStart, end - m.valueStart);
            if (json.size() > kHeadBytes) {
                // Too long to read again at each redraw. An array still open could never be
                // read (its brackets are not closed for it), which makes the whole text null.
                if (!m.complete && m.openArrays > 0)
                    return nullptr;
                continue;
            }
            value = parseStreamingJsonAsSent(json);
            if (value.is_discarded())
                return nullptr;
        }
        // Under the key as the JSON reader holds it: a key repeated as sent keeps its first place
        // and its last value before the keys are made fit for the console.
        args[isValidUtf8(m.key) ? m.key : sanitizeUtf8(m.key)] = std::move(value);
    }
    fitForConsole(args);
    return args;
}

std::optional<uint64_t> StreamedArguments::contentLines() const {
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (!it->keyDone || !it->valueStarted || it->key != "content")
            continue;
        if (!it->isText)
            return std::nullopt;
        if (endsInHighSurrogate(*it)) {
            CleanLineCounter lines = it->lines;
            lines.feed(kReplacementCharacter);
            return lines.count();
        }
        return it->lines.count();
    }
    return std::nullopt;
}

bool StreamedArguments::endsInHighSurrogate(const Member& m) const {
    return &m == &members_.back() && state_ == State::text && decoder_.highSurrogate != 0;
}

} // namespace vesk
