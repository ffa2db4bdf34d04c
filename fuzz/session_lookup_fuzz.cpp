// Finding a session: by a piece of its id, by the listing of a folder and by --continue's
// shortcut, and what the loader then reads. The input is cut at its first two record separators
// (0x1E): the id part of a session file's name, the piece of id asked for, and the file's text.
// - the lookup finds the file exactly when its id part holds the piece (equals it, asked for
//   exactly), and the id part read back from the name is the one written;
// - the listing and the shortcut agree on whether the file is a conversation to list (two
//   readers of one format), and so on the newest session;
// - the listing and the loader read the same session id from the file (two readers of one
//   format): resuming a listed session never reports another id.
#include "platform/files.h"
#include "platform/io.h"
#include "session/session_listing.h"
#include "session/session_lookup.h"
#include "session/session_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using namespace vesk;
constexpr size_t npos = std::string_view::npos;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "session lookup fault: %s\n", what);
    __builtin_trap();
}

const std::string& root() {
    static const std::string path =
        tempDirectory() + "/vesk-fuzz-session-lookup-" + std::to_string(::getpid());
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\x1e');
    if (first == std::string_view::npos)
        return 0;
    const size_t second = input.find('\x1e', first + 1);
    if (second == std::string_view::npos)
        return 0;
    const std::string_view idPart = input.substr(0, first);
    const std::string_view query = input.substr(first + 1, second - first - 1);
    const std::string_view text = input.substr(second + 1);
    // The id part must make a file name of its own.
    if (idPart.empty() || idPart.size() > 120 ||
        idPart.find_first_of(std::string_view("/\0", 2)) != npos || idPart == "." || idPart == "..")
        return 0;

    std::error_code ec;
    std::filesystem::remove_all(root(), ec);
    const std::string folder = sessionDirForCwd(root(), sessionDirName("/w"));
    if (!makePath(folder, 0700))
        fault("cannot make the session folder");
    const std::string name = "2026-01-01T00-00-00-000Z_" + std::string(idPart) + ".jsonl";
    const std::string path = folder + "/" + name;
    if (!writeFileAtomic(path, text))
        fault("cannot write the session file");

    // The id part is what follows the name's last "_".
    const std::string_view idOfName = idPart.substr(idPart.rfind('_') + 1);
    if (sessionFileIdPart(name) != idOfName)
        fault("the id part read back from the file name");
    FakeIo io;
    for (SessionIdMatch match : {SessionIdMatch::Contains, SessionIdMatch::Exact}) {
        const bool holds =
            match == SessionIdMatch::Exact ? idOfName == query : idOfName.find(query) != npos;
        const auto found = findSessionFile(io, root(), query, match);
        if (found.has_value() != holds || (found && *found != path))
            fault("the lookup by a piece of the id");
    }

    const auto rows = listSessionsInDir(io, root(), "/w");
    if (!rows || rows->size() > 1)
        fault("the listing of one file");
    const auto newest = newestSessionInDir(root(), "/w");
    if (rows->empty() != !newest.has_value() || (newest && *newest != path))
        fault("the listing and the shortcut disagree on the newest session");
    if (!rows->empty()) {
        const auto store = loadSessionStore(io, path);
        if (!store)
            fault("a listed session does not load");
        if ((*store)->id() != (*rows)[0].id)
            fault("the listing and the loader read different session ids");
    }
    return 0;
}
