#include "providers/one_shot_completion.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The body of a text written in pieces must be the one built from the whole text, in every
// dialect: escapes cut across nothing, the closing part of the body follows the text, and the
// texts the written form cannot take piece by piece (ill-formed, empty) still come out right.
TEST(OneShotBody, WrittenTextGivesTheBodyOfTheWholeText) {
    const std::vector<std::vector<std::string>> texts = {
        {"<conversation>\n", "[User]: say \"hi\"\tnow\\", "\n\n", "[Tool result]: \x01\x1f\r",
         "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "\n</conversation>"},
        {"one piece"},
        {"", "after an empty piece", ""},
        // Ill-formed: a cut-off sequence at a piece's end, before an ASCII piece.
        {"[User]: x\xE2\x82", "\n\n", "\x80tail"},
        {},
        {"", ""},
    };
    const std::string system = "You summarise.\n\"quoted\"";
    for (ApiKind kind : {ApiKind::OpenAICompletions, ApiKind::AnthropicMessages,
                         ApiKind::OpenAIResponses, ApiKind::GoogleGenerativeAI}) {
        const ProviderEndpoint endpoint{kind, "http://127.0.0.1:1", "k", 321};
        for (const auto& pieces : texts) {
            std::string whole;
            for (const auto& piece : pieces)
                whole += piece;
            SCOPED_TRACE(static_cast<int>(kind));
            SCOPED_TRACE(whole);
            const std::vector<ContentBlock> systemBlocks{TextBlock{system}};
            const std::vector<ContentBlock> userBlocks{TextBlock{whole}};
            const RequestMessage messages[] = {{MessageRole::System, systemBlocks},
                                               {MessageRole::User, userBlocks}};
            int calls = 0;
            const TextPieceWriter writer = [&](const std::function<void(std::string_view)>& piece) {
                ++calls;
                for (const auto& p : pieces)
                    piece(p);
            };
            for (std::string_view model : {"model-1", "vesk0user0text0stands0here0x7c3e19a4"})
                EXPECT_EQ(buildWrittenOneShotBody(endpoint, model, system, writer),
                          buildOneShotBody(endpoint, model, messages))
                    << model;
            EXPECT_GE(calls, 2);
        }
    }
}

} // namespace
} // namespace vesk
