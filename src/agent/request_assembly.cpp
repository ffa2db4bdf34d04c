#include "agent/request_assembly.h"

#include "base/json/json_writer.h"

namespace vesk {

std::string renderBashExecution(const Message& execution) {
    std::string text = "Ran `";
    if (execution.command)
        text.append(*execution.command);
    text.append("`\n");
    std::string_view output;
    for (const auto& block : execution.content)
        if (const auto* t = std::get_if<TextBlock>(&block)) {
            output = t->text;
            break;
        }
    if (!output.empty()) {
        text.append("```\n");
        text.append(output);
        text.append("\n```");
    } else {
        text.append("(no output)");
    }
    if (execution.exitCode && *execution.exitCode != 0) {
        text.append("\n\nCommand exited with code ");
        text.append(std::to_string(*execution.exitCode));
    }
    return text;
}

std::string buildToolsJson(const ToolRegistry* tools) {
    std::string out = "[";
    bool first = true;
    if (tools) {
        for (const auto& tool : tools->tools) {
            if (!tool.active)
                continue;
            if (!first)
                out.push_back(',');
            first = false;
            out.append(R"({"type":"function","function":{"name":)");
            writeJsonString(out, tool.name, kToolListJson);
            out.append(R"(,"description":)");
            writeJsonString(out, tool.description, kToolListJson);
            out.append(R"(,"parameters":)");
            out.append(tool.parameters);
            out.append("}}");
        }
    }
    out.push_back(']');
    return out;
}

bool isAnswerOfModel(const Message& message, const Model& model) {
    // A dialect word is recorded since answers keep their signatures; files written before say
    // "openai-completions" whatever the dialect was, and their answers hold no signature.
    return message.role == MessageRole::Assistant && message.provider == model.provider &&
           message.model == model.id && message.api == apiKindWord(apiKindFromText(model.api));
}

void assembleRequest(AssembledRequest& out, std::string_view systemPrompt,
                     const std::vector<Message>& conversation, const ToolRegistry* tools,
                     bool modelAcceptsImages, bool blockImages, const Model* model) {
    auto& system = out.ownedBlocks.emplace_back();
    system.emplace_back(TextBlock{std::string(systemPrompt)});
    out.messages.push_back({MessageRole::System, system});

    bool hasImage = false;
    bool leftOut = false; // a message was left out since the last one sent
    auto send = [&](RequestMessage message) {
        // Two user messages that a left-out one stood between become one, as the model would
        // have read them had that message never been there.
        if (leftOut && message.role == MessageRole::User &&
            out.messages.back().role == MessageRole::User) {
            auto& joined = out.ownedBlocks.emplace_back(out.messages.back().content.begin(),
                                                        out.messages.back().content.end());
            joined.insert(joined.end(), message.content.begin(), message.content.end());
            out.messages.back().content = joined;
        } else {
            out.messages.push_back(message);
        }
        leftOut = false;
    };
    for (const auto& m : conversation) {
        if (m.role == MessageRole::BashExecution) {
            if (m.excludeFromContext)
                continue;
            auto& rendered = out.ownedBlocks.emplace_back();
            rendered.emplace_back(TextBlock{renderBashExecution(m)});
            send({MessageRole::User, rendered});
            continue;
        }
        // A prompt or an answer with nothing to send (a refusal that said nothing, an answer of
        // reasoning or blank text only) is left out, its reasoning with it: every service refuses
        // a message without content, and some refuse one of whitespace. The conversation keeps it.
        if ((m.role == MessageRole::User || m.role == MessageRole::Assistant) &&
            hasNothingToSend(m.content)) {
            leftOut = true;
            continue;
        }
        for (const auto& block : m.content)
            hasImage = hasImage || std::holds_alternative<ImageBlock>(block);
        send({m.role, m.content, model && isAnswerOfModel(m, *model),
              m.reasoningDetails ? std::string_view(*m.reasoningDetails) : std::string_view()});
    }

    if (hasImage && (blockImages || !modelAcceptsImages)) {
        const ContentBlock note{TextBlock{
            std::string(blockImages ? kImagesBlockedNote : kImagesUnsupportedNote)}};
        for (auto& message : out.messages) {
            bool any = false;
            for (const auto& block : message.content)
                any = any || std::holds_alternative<ImageBlock>(block);
            if (!any)
                continue;
            auto& copy = out.ownedBlocks.emplace_back();
            copy.reserve(message.content.size());
            for (const auto& block : message.content) {
                copy.push_back(std::holds_alternative<ImageBlock>(block) ? note : block);
            }
            message.content = copy;
        }
    }

    out.toolsJson = buildToolsJson(tools);
}

} // namespace vesk
