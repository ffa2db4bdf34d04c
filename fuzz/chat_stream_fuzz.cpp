// The chat-completions stream parser on arbitrary response bodies (see stream_fuzz.h); it also
// tells data lines and the end marker apart as the request's own line test does.
#include "stream_fuzz.h"

using namespace vesk;
using namespace vesk::fuzz;

// runBody hands each line of the body to this lambda, which parses it with
// parseChatCompletionsLine and returns the text and thinking that line should yield, or nullopt
// when the reference reader discards its payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runBody(data, size,
            [](StreamParseState& state, std::string_view line,
               CheckingListener& listener) -> std::optional<Expected> {
                // The parser reports the end marker through done; starting it false makes a line
                // the parser leaves it untouched count as no end.
                bool done = false;
                const bool dataLine = parseChatCompletionsLine(state, line, listener, done);
                std::string_view payload;
                const bool isData = sseDataPayload(line, payload);
                const bool isDone = isData && payload == "[DONE]";
                // The end marker is exactly a data line whose payload is "[DONE]", and a data line
                // counts only when it is not that marker: "data: [DONE]" must give done true and
                // dataLine false.
                if (done != isDone || dataLine != (isData && !isDone))
                    fault("data line or end marker misjudged");
                // Lines that are not data, and the end marker, are expected to add nothing.
                if (!dataLine)
                    return Expected{};
                auto doc = referenceDocument(payload);
                if (doc.is_discarded())
                    return std::nullopt;
                Expected expected;
                const auto* choices = member(doc, "choices");
                if (!choices || !choices->is_array())
                    return expected;
                // Every choice's delta adds its part. The three reasoning members join into
                // thinking in this order, and "content" goes to text; a delta that is no object
                // adds nothing.
                for (const auto& choice : *choices) {
                    const auto* delta = member(choice, "delta");
                    if (!delta || !delta->is_object())
                        continue;
                    for (const char* key : {"reasoning_content", "reasoning", "reasoning_text"})
                        expected.thinking += nonEmptyString(*delta, key);
                    expected.text += nonEmptyString(*delta, "content");
                }
                return expected;
            });
    return 0;
}
