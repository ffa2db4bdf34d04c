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
    for (const auto& m : conversation) {
        if (m.role == MessageRole::BashExecution) {
            if (m.excludeFromContext)
                continue;
            auto& rendered = out.ownedBlocks.emplace_back();
            rendered.emplace_back(TextBlock{renderBashExecution(m)});
            out.messages.push_back({MessageRole::User, rendered});
            continue;
        }
        // An answer that holds nothing (a refusal that said nothing) has nothing to send, and
        // every service refuses an assistant message without content.
        if (m.role == MessageRole::Assistant && m.content.empty())
            continue;
        for (const auto& block : m.content)
            hasImage = hasImage || std::holds_alternative<ImageBlock>(block);
        out.messages.push_back(
            {m.role, m.content, model && isAnswerOfModel(m, *model),
             m.reasoningDetails ? std::string_view(*m.reasoningDetails) : std::string_view()});
    }

    if (hasImage && (blockImages || !modelAcceptsImages)) {
        std::string_view note = blockImages ? kImagesBlockedNote : kImagesUnsupportedNote;
        for (auto& message : out.messages) {
            bool any = false;
            for (const auto& block : message.content)
                any = any || std::holds_alternative<ImageBlock>(block);
            if (!any)
                continue;
            auto& copy = out.ownedBlocks.emplace_back();
            copy.reserve(message.content.size());
            for (const auto& block : message.content) {
                if (std::holds_alternative<ImageBlock>(block))
                    copy.emplace_back(TextBlock{std::string(note)});
                else
                    copy.push_back(block);
            }
            message.content = copy;
        }
    }

    out.toolsJson = buildToolsJson(tools);
}

} // namespace vesk
