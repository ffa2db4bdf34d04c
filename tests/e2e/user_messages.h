// What a chat-completions request carried, read from the body the fake provider recorded: the
// texts of its user messages, and the tools it offered.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vesk::test {

// The texts of every user message, in order; a message of parts gives its text parts joined.
inline std::vector<std::string> userTexts(const std::string& body) {
    std::vector<std::string> out;
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.contains("messages"))
        return out;
    for (const auto& m : doc["messages"]) {
        if (m.value("role", "") != "user")
            continue;
        if (m["content"].is_string()) {
            out.push_back(m["content"].get<std::string>());
            continue;
        }
        std::string text;
        for (const auto& part : m["content"])
            text += part.value("text", "");
        out.push_back(std::move(text));
    }
    return out;
}

// The text of the last user message.
inline std::string lastUserText(const std::string& body) {
    const std::vector<std::string> texts = userTexts(body);
    return texts.empty() ? "<no user message>" : texts.back();
}

// The names of the tools the request offered, in order.
inline std::vector<std::string> offeredTools(const std::string& body) {
    std::vector<std::string> out;
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.contains("tools"))
        return out;
    for (const auto& tool : doc["tools"])
        out.push_back(tool["function"].value("name", ""));
    return out;
}

} // namespace vesk::test
