// The long session the session benchmarks work on: 50,000 entries, about 100 MB, most of it tool
// output, written once per run into a scratch folder removed at exit.
#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>

#include "agent/message.h"
#include "agent/message_json.h"
#include "platform/files.h"
#include "platform/io.h"
#include "session/session_entries.h"
#include "session/session_store.h"

namespace vesk::bench {

// One scratch folder for the whole run, removed at exit.
struct BenchDir {
    std::string path = tempDirectory() + "/vesk-bench-session-" + std::to_string(::getpid());
    BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        std::filesystem::create_directories(path, ec);
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
inline BenchDir benchDir;

inline const std::string& benchRoot() {
    return benchDir.path;
}

inline std::string toolOutput(size_t bytes, size_t seed) {
    std::string out;
    out.reserve(bytes + 80);
    while (out.size() < bytes)
        out += "src/file_" + std::to_string(seed++) + ".cpp:12: \"match\"\tsome text of the line\n";
    out.resize(bytes);
    return out;
}

// The text of a session file: header, then user / assistant / tool result entries in a chain.
inline std::string sessionText(Io& io, std::string_view cwd, size_t entries, size_t outputBytes) {
    auto store = createSession(io, "/nonexistent-root", cwd);
    std::string text = (*store)->fileImage();
    std::optional<std::string> parent;
    for (size_t i = 0; i < entries; ++i) {
        Message m;
        switch (i % 3) {
        case 0:
            m.role = MessageRole::User;
            m.content.push_back(TextBlock{"please look at file " + std::to_string(i)});
            break;
        case 1:
            m.role = MessageRole::Assistant;
            m.content.push_back(ToolCall{"call" + std::to_string(i), "read", "{\"path\":\"a\"}"});
            m.usage = Usage{1000, 50, 0, 0, 0, 1050, Cost{}};
            break;
        default:
            m.role = MessageRole::ToolResult;
            m.content.push_back(ToolResultBlock{
                "call" + std::to_string(i - 1), toolOutput(outputBytes, i), "read", {}, false});
            break;
        }
        m.timestamp = 1'700'000'000'000 + static_cast<int64_t>(i);
        std::string id = generateEntryId(io);
        text += formatEntryHead(SessionEntryKind::Message, id, parent, "2026-01-01T00:00:00.000Z");
        text += ",\"message\":";
        writeMessageJson(text, m);
        text += "}\n";
        parent = id;
    }
    return text;
}

inline const std::string& bigSessionPath() {
    static std::string path = [] {
        std::string p = benchRoot() + "/big.jsonl";
        // 50,000 entries, one in three a tool result of ~5 KB: about 100 MB on disk.
        std::string text = sessionText(systemIo(), "/bench", 50'000, 4'800);
        (void)writeFileAtomic(p, text);
        return p;
    }();
    return path;
}

} // namespace vesk::bench
