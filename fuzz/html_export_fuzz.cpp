// The HTML export of a session: the page written straight from the session's lines by the quick
// reader, on several threads for a long session (exportSessionHtml), against the page of the
// context the full reader builds (renderSessionHtml of buildSessionContext). The input is a
// session file's entry lines, read after a session header; one input in 64, by a hash of its
// bytes (so that the children of a long one are mostly short: each long one costs seconds), is
// read as a long session.
// - the export fails exactly when the context cannot be built, with the same error;
// - otherwise its page is the context's page, byte for byte (the two readers of one session);
// - a long session (its entries after sixteen fillers of 600 KB, over the size from which the
//   export renders on threads) gives the same page as well.
#include "platform/files.h"
#include "platform/io.h"
#include "scratch_folder.h"
#include "session/html_export.h"
#include "session/session_context.h"
#include "session/session_entries.h"
#include "session/session_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "HTML export fault: %s\n", what);
    __builtin_trap();
}

constexpr std::string_view kHeader =
    R"({"type":"session","version":3,"id":"0e0e0e0e-0000-4000-8000-00000000000f","timestamp":"2026-01-01T00:00:00.000Z","cwd":"/w"})"
    "\n";

// The fillers that make a session long: a chain of tool results of 600 KB each, sixteen in all,
// from "filler-0" (a root) to "filler-15", which the input's roots are moved under.
std::string fillers() {
    std::string text;
    for (int i = 0; i < 16; ++i) {
        const std::string id = "filler-" + std::to_string(i);
        text += formatEntryHead(
            SessionEntryKind::Message, id,
            i == 0 ? std::nullopt : std::optional<std::string>("filler-" + std::to_string(i - 1)),
            "t");
        text += R"(,"message":{"role":"toolResult","toolCallId":"f","content":")";
        text.append(600 << 10, 'x');
        text += "\"}}\n";
    }
    return text;
}

// The entry lines with every root (its parent written "parentId":null) put under the last filler.
std::string underFillers(std::string_view lines) {
    constexpr std::string_view kRoot = R"("parentId":null)";
    std::string out;
    for (size_t at = 0;;) {
        const size_t found = lines.find(kRoot, at);
        out.append(lines.substr(at, found - at));
        if (found == std::string_view::npos)
            return out;
        out += R"("parentId":"filler-15")";
        at = found + kRoot.size();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    const bool longSession = (hash & 63) == 0;
    const std::string_view lines(reinterpret_cast<const char*>(data), size);
    const std::string& dir = fuzz::scratchFolder("html-export");
    const std::string sessionPath = dir + "/session.jsonl";
    const std::string pagePath = dir + "/page.html";
    static const std::string kFillers = fillers();
    const std::string text = longSession ? std::string(kHeader) + kFillers + underFillers(lines)
                                         : std::string(kHeader) + std::string(lines);
    if (!writeFileAtomic(sessionPath, text))
        fault("cannot write the session");
    FakeIo io;
    auto store = loadSessionStore(io, sessionPath);
    if (!store)
        return 0;

    const Result<SessionContext> context = buildSessionContext(**store);
    const Result<void> exported = exportSessionHtml(**store, pagePath);
    if (!context) {
        if (exported || exported.error() != context.error())
            fault("the export and the context fail differently");
        return 0;
    }
    if (!exported)
        fault("the export fails where the context is built");
    const Result<std::string> page = readFile(pagePath);
    if (!page)
        fault("cannot read the page back");
    const std::string expected =
        renderSessionHtml((*store)->name().value_or((*store)->id()), *context);
    if (*page != expected)
        fault("the exported page is not the page of the context");
    return 0;
}
