// The JSON writing shared by the four request bodies. Bodies are written by hand in one pass so
// their bytes are exactly the ones the providers expect; every value that comes from outside (a
// tool result, tool-call arguments, a model id, an image) goes through the JSON writer in the
// request style or one of these, so no outside text can change the shape of a body.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/stream_event.h"

#include "base/json/json_writer.h" // kRequestJson: every string and value of a body

namespace vesk {

// The elements of one JSON array (or the members of one object) as a body writes them, some
// skipped: the comma goes only between two elements that are written, so a skipped one leaves no
// empty slot.
class JsonList {
public:
    explicit JsonList(std::string& out) : out_(out) {}
    // Before each element.
    void next() {
        if (written_)
            out_.push_back(',');
        written_ = true;
    }
    bool empty() const { return !written_; }

private:
    std::string& out_;
    bool written_ = false;
};

// The forms the dialects give a tool of the chat-completions tool list.
enum class ToolListForm { MessagesApi, ResponsesApi, GenerativeLanguage };

// Converts the chat-completions tool list (a JSON array of {"type":"function","function":{...}})
// to the dialect's array. Text that is not a JSON array gives "[]"; malformed elements are skipped.
void writeConvertedTools(std::string& out, std::string_view toolsJson, ToolListForm form);

// Writes the text in place of a JSON value when it is exactly one JSON value, else as a JSON
// string. Used where a text is meant to be JSON but comes from outside (a tool result).
void writeJsonValueOrString(std::string& out, std::string_view text);

// Writes tool-call arguments as an object: the text when it is exactly one JSON object, else "{}"
// (empty, cut-off or invalid arguments must never make the body invalid).
void writeArgumentsObject(std::string& out, std::string_view arguments);

// Whether the tool list is a JSON array of at least one tool.
bool holdsTools(std::string_view toolsJson);

// The words before the pictures of tool results, in the user message that carries them where a
// dialect's tool result cannot.
inline constexpr std::string_view kToolResultImagesText = "Attached image(s) from tool result:";

// The image blocks of the messages, in order.
std::vector<const ImageBlock*> imagesOf(std::span<const RequestMessage> messages);

} // namespace vesk
