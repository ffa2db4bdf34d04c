/*
 * Lists the session files in a working directory's folder and summarises each one for display.
 * sessionFilesNewestFirst gathers the .jsonl files in sessionPathLessThan order. listSessionsInDir
 * reads each file whole on parallel workers, and summarise scans its lines once for the header id,
 * the message count, the last name and the first user preview. Only files with a user or assistant
 * message become rows, and per-index slots keep them in file order. newestSessionInDir instead
 * streams files in 1 MiB pieces through holdsConversation and stops at the first one that holds a
 * conversation.
 */
#include "session/session_listing.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "agent/message_json.h"
#include "base/json/json_scan.h"
#include "base/json/json_text.h"
#include "platform/file_append.h"
#include "platform/file_reader.h"
#include "platform/files.h"
#include "session/parallel_for.h"
#include "session/session_lines.h"
#include "session/session_lookup.h"
#include "session/session_store.h"

namespace vesk {
namespace {

std::string_view baseName(std::string_view path) {
    // Trailing separators are removed first, so "a/b/" yields "b"; both '/' and '\\' count as
    // separators.
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.remove_suffix(1);
    size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The preview of a user message's "content": a string, or the first text element of an array.
std::optional<std::string> previewOfContent(std::optional<std::string_view> content) {
    if (!content)
        return std::nullopt;
    // String content is previewed directly; any other content is searched only when it is an
    // array.
    if (auto text = jsonStringValue(content))
        return previewSkillMessage(*text);
    if (!isJsonArrayText(content))
        return std::nullopt;
    std::optional<std::string> preview;
    // Returning false stops the walk at the first element whose type is "text", even when its text
    // is missing or previews to none. Non-objects and other types return true so the walk goes on.
    forEachJsonElement(*content, [&](std::string_view element) {
        if (!isJsonObjectText(element))
            return true;
        static constexpr std::array<std::string_view, 2> kKeys = {"type", "text"};
        std::array<std::optional<std::string_view>, 2> v;
        scanJsonMembers(element, kKeys, v);
        if (jsonStringValue(v[0]) != "text")
            return true;
        if (auto text = jsonStringValue(v[1]))
            preview = previewSkillMessage(*text);
        return false;
    });
    return preview;
}

// What summarise gathers from one file: conversational marks whether any user or assistant message
// was seen.
struct FileSummary {
    std::string id;
    std::optional<std::string> name;
    uint64_t messageCount = 0;
    std::optional<std::string> firstMessage;
    bool conversational = false;
};

// The role of a message entry's "message" member ("" when it has none), and its content.
std::string roleOfMessage(std::optional<std::string_view> message,
                          std::optional<std::string_view>* content) {
    if (!isJsonObjectText(message))
        return {};
    static constexpr std::array<std::string_view, 2> kMessageKeys = {"role", "content"};
    std::array<std::optional<std::string_view>, 2> m;
    scanJsonMembers(*message, kMessageKeys, m);
    // The content is handed back as raw JSON text; the caller decides how to read it.
    if (content)
        *content = m[1];
    // A missing or non-string role gives "", which isConversationalRole rejects.
    return jsonStringValue(m[0]).value_or("");
}

bool isConversationalRole(std::string_view role) {
    return role == "user" || role == "assistant";
}

bool isConversationalLine(std::string_view line) {
    static constexpr std::array<std::string_view, 2> kKeys = {"type", "message"};
    std::array<std::optional<std::string_view>, 2> v;
    return validJsonObjectMembers(line, kKeys, v) && jsonStringValue(v[0]) == "message" &&
           isConversationalRole(roleOfMessage(v[1], nullptr));
}

// The session files of a folder, newest first (their names begin with the time of creation).
std::vector<std::string> sessionFilesNewestFirst(const std::string& dir) {
    std::vector<std::string> paths;
    // A folder that cannot be listed gives an empty list, not an error.
    if (auto entries = listFolder(dir))
        for (const auto& e : *entries)
            if (e.isRegularFile && e.name.size() >= 6 && e.name.ends_with(".jsonl"))
                paths.push_back(dir + "/" + e.name);
    // sessionPathLessThan orders names descending, so files whose names begin with their creation
    // time come newest first.
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return sessionPathLessThan(a, b);
    });
    return paths;
}

// Whether a session file holds a user or assistant message, reading it in pieces and stopping
// at the first one: a long session usually answers within its first few lines.
bool holdsConversation(const std::string& path) {
    auto reader = FileReader::open(path);
    if (!reader)
        return false;
    // One 1 MiB buffer is reused for every read, and pending carries the unfinished tail of the
    // last line between reads.
    constexpr size_t kPiece = 1 << 20;
    std::string pending;
    std::string piece(kPiece, '\0');
    bool found = false;
    for (;;) {
        auto got = reader->read(piece.data(), piece.size());
        // A read error counts as no conversation; a file found earlier to hold one has already
        // returned true.
        if (!got)
            return false;
        if (*got == 0)
            break;
        pending.append(piece, 0, *got);
        // Only complete lines, up to the last line feed, are checked now; the remainder waits for
        // the next piece.
        size_t lastBreak = pending.rfind('\n');
        if (lastBreak == std::string::npos)
            continue;
        forEachSessionLine(
            std::string_view(pending).substr(0, lastBreak),
            [&](std::string_view line) { found = found || isConversationalLine(line); });
        if (found)
            return true;
        pending.erase(0, lastBreak + 1);
    }
    // At end of file, a last line without a line feed is still checked.
    forEachSessionLine(pending,
                       [&](std::string_view line) { found = found || isConversationalLine(line); });
    return found;
}

FileSummary summarise(std::string_view all) {
    FileSummary s;
    // Only the first valid object line may be the header. If its type is not "session", the id
    // stays empty.
    bool headerExpected = true;
    static constexpr std::array<std::string_view, 4> kKeys = {"type", "id", "name", "message"};
    std::array<std::optional<std::string_view>, 4> v;
    forEachSessionLine(all, [&](std::string_view line) {
        // The loader refuses a line nested deeper than this; so does the listing, or a deep
        // first line would be the header here and not there.
        if (!validJsonObjectMembers(line, kKeys, v, kMaxMessageLineNesting))
            return;
        std::string type = jsonStringValue(v[0]).value_or("");
        if (headerExpected) {
            headerExpected = false;
            if (type == "session")
                if (auto id = jsonStringValue(v[1]))
                    s.id = std::move(*id);
        }
        // The count rises before the role check, so messages of every role count, while only user
        // and assistant messages mark the file as conversational.
        if (type == "message") {
            ++s.messageCount;
            std::optional<std::string_view> content;
            std::string role = roleOfMessage(v[3], &content);
            if (!isConversationalRole(role))
                return;
            s.conversational = true;
            // If a user message has no preview, firstMessage stays empty and the next user message
            // is tried.
            if (role == "user" && !s.firstMessage)
                s.firstMessage = previewOfContent(content);
        } else if (type == "session_info") {
            if (auto name = jsonStringValue(v[2]))
                s.name = std::move(*name);
        }
    });
    return s;
}

} // namespace

std::optional<std::string> previewText(std::string_view text) {
    std::string out;
    // Control bytes and DEL are dropped before counting, so the 200-byte cap counts only kept
    // bytes.
    for (char ch : text) {
        auto c = static_cast<uint8_t>(ch);
        if (c < 32 || c == 127)
            continue;
        out += ch;
        if (out.size() == 200)
            break;
    }
    // Only spaces are trimmed. For example "  hi\n there " loses its line feed to become "  hi
    // there ", which trims to "hi there".
    size_t b = out.find_first_not_of(' ');
    if (b == std::string::npos)
        return std::nullopt;
    size_t e = out.find_last_not_of(' ');
    return out.substr(b, e - b + 1);
}

std::optional<std::string> previewSkillMessage(std::string_view text) {
    // A skill message is <skill name="x">…</skill> followed by the user's text, which becomes the
    // preview. With nothing after the block, the preview is "skill: x". A malformed block falls
    // back to previewing the whole text.
    if (!text.starts_with("<skill "))
        return previewText(text);
    size_t nameStart = text.find("name=\"");
    if (nameStart == std::string_view::npos)
        return previewText(text);
    // 6 skips the length of name=" and lands on the name's first byte.
    nameStart += 6;
    size_t nameEnd = text.find('"', nameStart);
    if (nameEnd == std::string_view::npos)
        return previewText(text);
    size_t close = text.find("</skill>");
    if (close == std::string_view::npos)
        return previewText(text);
    // 8 is the length of "</skill>".
    std::string_view rest = text.substr(close + 8);
    size_t b = rest.find_first_not_of(" \t\r\n");
    if (b != std::string_view::npos) {
        size_t e = rest.find_last_not_of(" \t\r\n");
        auto preview = previewText(rest.substr(b, e - b + 1));
        // If the rest holds only control bytes and spaces, previewText gives none, and the whole
        // text is previewed instead.
        return preview ? preview : previewText(text);
    }
    return "skill: " + std::string(text.substr(nameStart, nameEnd - nameStart));
}

// Compares base names bytewise as unsigned values and returns true when a's byte is larger. So
// "b.jsonl" sorts before "a.jsonl", and "ab" before its prefix "a".
bool sessionPathLessThan(std::string_view a, std::string_view b) {
    std::string_view x = baseName(a), y = baseName(b);
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        auto cx = static_cast<uint8_t>(x[i]), cy = static_cast<uint8_t>(y[i]);
        if (cx != cy)
            return cx > cy;
    }
    return x.size() > y.size();
}

Result<std::vector<SessionListRow>> listSessionsInDir(Io& io, std::string_view sessionsRoot,
                                                      std::string_view cwd) {
    (void)io;
    std::vector<std::string> paths =
        sessionFilesNewestFirst(sessionDirForCwd(sessionsRoot, sessionDirName(cwd)));
    // Every file is read whole and checked line by line; files are independent, so a folder of
    // long sessions is summarised on a few threads.
    std::vector<std::optional<SessionListRow>> slots(paths.size());
    // Each worker writes only its own slot i, so no lock is taken. An unreadable or
    // non-conversational file leaves its slot empty.
    parallelFor(paths.size(), 8, [&](size_t i) {
        auto text = readFile(paths[i]);
        if (!text)
            return;
        FileSummary s = summarise(*text);
        if (!s.conversational)
            return;
        SessionListRow row;
        row.fileName = std::string(baseName(paths[i]));
        row.path = paths[i];
        row.id = std::move(s.id);
        row.name = std::move(s.name);
        row.messageCount = s.messageCount;
        row.firstMessage = std::move(s.firstMessage);
        // A modification time that cannot be read is stored as 0.
        row.modifiedMs = fileModifiedMs(row.path).value_or(0);
        slots[i] = std::move(row);
    });
    // Collecting the slots by index keeps the newest-first order, whatever order the workers
    // finished in.
    std::vector<SessionListRow> rows;
    for (auto& slot : slots)
        if (slot)
            rows.push_back(std::move(*slot));
    return rows;
}

std::optional<std::string> newestSessionInDir(std::string_view sessionsRoot, std::string_view cwd) {
    // The same newest-first order is used, and each file is read only until its first user or
    // assistant message.
    for (auto& path : sessionFilesNewestFirst(sessionDirForCwd(sessionsRoot, sessionDirName(cwd))))
        if (holdsConversation(path))
            return std::move(path);
    return std::nullopt;
}

std::string formatSessionListHeader(std::string_view cwd, size_t count) {
    return "sessions for " + std::string(cwd) + " (" + formatInt(count) + "):\n";
}

std::string formatSessionListRow(const SessionListRow& row) {
    // Name and path pass through terminalSafe; a session with no name shows "(unnamed)".
    return "  " + terminalSafe(row.name ? *row.name : std::string("(unnamed)")) + "  " +
           formatInt(row.messageCount) + " msgs  " + terminalSafe(row.path) + "\n";
}

} // namespace vesk
