// OpenRouter's "reasoning_details" of one answer as they stream: an array of reasoning objects
// (text, summaries, signed or encrypted data from the upstream model) that the service wants back,
// unmodified, on the assistant message of a tool loop. Each chunk carries pieces of entries; the
// pieces of one entry share its "index".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class StreamedReasoningDetails {
public:
    // One streamed entry (a JSON object's text). An entry whose "index" an earlier one has is
    // merged into it: its "text" and "summary" pieces are appended, every other member it brings
    // takes the member's place (null brings nothing). An entry without an index, or with a new
    // one, is added. Text that is not a JSON object is ignored.
    void add(std::string_view entry);
    bool empty() const { return entries_.empty(); }
    // The entries in arrival order as one compact JSON array; their members in arrival order.
    std::string json() const;

private:
    struct Member {
        std::string key;
        std::string value; // compact JSON text, or the decoded text of an appended piece
        bool appended = false;
    };
    struct Entry {
        std::optional<uint64_t> index;
        std::vector<Member> members;
    };
    std::vector<Entry> entries_;
};

} // namespace vesk
