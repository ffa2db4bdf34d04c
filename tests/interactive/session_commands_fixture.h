// An interactive record with an open session loaded from a session file written by the test, an
// owner for it (so adopting another store releases this one, which ASan watches), and a sessions
// root of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interactive/commands/slash_commands.h"
#include "interactive/commands/tree_commands.h"
#include "interactive/interactive_fixture.h"
#include "platform/files.h"
#include "session/session_context.h"
#include "session/session_store.h"
#include "support/temp_dir.h"

namespace vesk::test {

inline const std::string kSessionHeader =
    R"({"type":"session","version":3,"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8",)"
    R"("timestamp":"2026-03-01T10:00:00.000Z","cwd":"/w"})";

// A message entry line; `parent` empty for a root.
inline std::string messageLine(std::string_view id, std::string_view parent, std::string_view role,
                               std::string_view text) {
    std::string line = R"({"type":"message","id":")" + std::string(id) + R"(","parentId":)";
    line += parent.empty() ? std::string("null") : "\"" + std::string(parent) + "\"";
    line += R"(,"timestamp":"2026-03-01T10:00:01.000Z","message":{"role":")" + std::string(role) +
            R"(","content":[{"type":"text","text":")" + std::string(text) +
            R"("}],"timestamp":1772359201000}})";
    return line;
}

// A straight branch of `count` messages m0..m(count-1), users at even positions.
inline std::vector<std::string> chainLines(size_t count) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i)
        lines.push_back(messageLine("m" + std::to_string(i), i ? "m" + std::to_string(i - 1) : "",
                                    i % 2 ? "assistant" : "user", "text " + std::to_string(i)));
    return lines;
}

struct SCOPED_CAPABILITY SessionCommandsFixture : InteractiveFixture {
    TempDir dir;
    std::unique_ptr<SessionStore> owner;

    SessionCommandsFixture() ACQUIRE(ia.app.loopThread) {
        ia.sessionOwner = &owner;
        ia.sessionsRoot = dir / "sessions";
        ia.app.project.cwd = "/w";
    }

    // Writes the header and the lines to a file and opens it as the current session.
    void openSession(const std::vector<std::string>& lines, std::string name = "current.jsonl") {
        std::string text = kSessionHeader + "\n";
        for (const std::string& line : lines)
            text += line + "\n";
        const std::string path = dir / name;
        ASSERT_TRUE(writeFileAtomic(path, text));
        auto loaded = loadSessionStore(io, path);
        ASSERT_TRUE(loaded);
        owner = std::move(*loaded);
        ia.session = owner.get();
        agent.conversationLog = owner.get();
        ThreadRoleScope agentOwner(agent.owner);
        ASSERT_TRUE(rebuildAgentMessages(agent, owner.get()));
    }
    // The last note added.
    std::string run(std::string_view line) REQUIRES(ia.app.loopThread) {
        EXPECT_FALSE(runSlashCommand(ia, line)) << line;
        const auto notes = transcript();
        return notes.empty() ? std::string() : notes.back();
    }
    bool shows(std::string_view text) REQUIRES(ia.app.loopThread) {
        for (const std::string& entry : transcript())
            if (entry.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> rowKeys() REQUIRES(ia.app.loopThread) {
        std::vector<std::string> keys;
        for (const OverlayRow& row : ia.app.overlay.overlayRows)
            keys.push_back(row.key);
        return keys;
    }
    ~SessionCommandsFixture() RELEASE() {}
};

} // namespace vesk::test
