// The argument JSON of a tool call read as it streams in. A model may write megabytes into one
// argument in pieces of a few bytes while the preview of the call is drawn again several times a
// second: each piece is read once, as it arrives, and what a preview needs (the members, the head
// of each long text, the line count of a text) is at hand without reading the arrived text again.
// So a preview costs what it shows, not what has arrived.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/styled_text.h"
#include "views/tool_view.h"

namespace vesk {

// The lines of a decoded text as a view counts them once the text is made fit for the console
// (consoleArgumentText: ill-formed bytes replaced, unsupported glyphs removed) and cleaned for the
// terminal (sanitizeTerminalText: escape sequences and control bytes dropped, a tab made spaces),
// without its trailing lines that are empty or only spaces; fed piece by piece. The escape
// sequences are the cleaning's own, read by its EscapeReader.
class CleanLineCounter {
public:
    void feed(std::string_view bytes);
    uint64_t count() const;

private:
    // The count of a text read outside escape sequences.
    struct Lines {
        uint64_t lineFeeds = 0;
        uint64_t filledLines = 0; // lines up to the last one holding something other than spaces
        bool pendingC2 = false; // a 0xC2 byte: with 0x80..0x9F after it, a C1 control that goes
        void take(uint8_t byte);
        uint64_t count() const { return pendingC2 ? lineFeeds + 1 : filledLines; }
    };

    void take(uint8_t byte); // one byte of the text made fit for the console

    std::string pendingUtf8_; // a UTF-8 sequence begun and not yet complete
    Lines lines_;
    EscapeReader escapes_;
    // While a CSI or OSC is open: the count should it never end, when the cleaning keeps its
    // payload as text.
    std::optional<Lines> ifNeverEnds_;
};

class StreamedArguments {
public:
    // The most bytes of one text member (and of one other member's JSON) a preview is given.
    static constexpr size_t kHeadBytes = 16 << 10;

    void clear();
    void assign(std::string_view text) {
        clear();
        append(text);
    }
    void append(std::string_view piece);
    const std::string& text() const { return raw_; }

    // The arguments as a view reads them: what parseToolArguments makes of text() when that parses
    // (while the text streams, the members complete so far and the one arriving), except that a
    // text member holds only its first kHeadBytes bytes and another member longer than that is
    // left out. Keys and texts are made fit for the console as parseToolArguments makes them.
    // Null when the text cannot be read as an object.
    JsonValue preview() const;

    // The lines of the last "content" member as the write view counts them, when it is a text.
    std::optional<uint64_t> contentLines() const;

private:
    enum class State : uint8_t {
        start,
        keyOrEnd,
        key,
        colon,
        valueStart,
        text,
        other,
        commaOrEnd,
        done,
        invalid,
        notObject,
    };
    struct Member {
        std::string key;
        std::string head; // of a text member, decoded
        CleanLineCounter lines;
        size_t valueStart = 0; // of another member, in raw_
        size_t valueEnd = 0;
        bool isText = false;
        bool keyDone = false;
        bool keyFull = false; // at kHeadBytes: what follows is not kept
        bool headFull = false;
        bool valueStarted = false;
        bool complete = false;
        uint32_t openArrays = 0; // another member's brackets still open
        uint32_t openObjects = 0;
    };
    // Decoding a JSON string piece by piece.
    struct Decoder {
        bool escape = false;
        uint8_t hexDigits = 0; // 1 + the digits of a \u escape read so far; 0 outside one
        uint32_t unit = 0;
        uint32_t highSurrogate = 0;
    };

    void step(size_t at); // one byte outside the bulk paths
    size_t readString(size_t at, std::string& out, bool& full, CleanLineCounter* lines);
    void endOther(size_t at);
    // Whether the member is the text arriving and a high surrogate escape ends what came of it:
    // until its pair comes, it reads as a lone one (U+FFFD), as in the whole text.
    bool endsInHighSurrogate(const Member& m) const;

    std::string raw_;
    size_t scanned_ = 0;
    State state_ = State::start;
    std::vector<Member> members_;
    Decoder decoder_;
    bool otherInString_ = false;
    bool otherEscape_ = false;
};

} // namespace vesk
