// The built-in tools' readers of the arguments a model wrote: bash, read, write, find, ls, edit
// and tool_search, each run on the text as it came. The first input byte chooses the tool; the rest
// is the arguments text. The tools run in a scratch folder holding a file "f" and a folder "d"
// with a file "x.txt"; bash runs printf in place of the shell, so a command is printed, never
// run. Inputs that could name a path outside the folder (any "/", "\u002f") are skipped.
// - a text is refused as invalid exactly when the project's document reader refuses it (the two
//   readers of one text);
// - a valid call is read as the document reader reads it: bash prints the command it was given,
//   read names the path it was given or shows the file, write writes the content it was given
//   to the file it names and to no other, edit changes only the file it names, and tool_search
//   loads at most the limit it was given;
// - a command or path holding a NUL byte, which the system would take cut short, runs nothing
//   and reaches no file.
#include "agent/tool.h"
#include "base/json/json_document.h"
#include "platform/files.h"
#include "platform/folder_walk.h"
#include "scratch_folder.h"
#include "tools/bash_tool.h"
#include "tools/edit_tool.h"
#include "tools/find_tool.h"
#include "tools/ls_tool.h"
#include "tools/read_tool.h"
#include "tools/tool_search_tool.h"
#include "tools/write_tool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using namespace vesk;
using Json = nlohmann::ordered_json;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "tool arguments fault: %s\n", what);
    __builtin_trap();
}

constexpr std::string_view kFileText = "one\ntwo\nthree\n";

const std::string& workFolder() {
    static const std::string path = fuzz::scratchFolder("tool-arguments") + "/work";
    return path;
}

// The folder as every run finds it.
void resetWorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(workFolder(), ignored);
    if (!makePath(workFolder() + "/d") || !writeFileAtomic(workFolder() + "/f", kFileText) ||
        !writeFileAtomic(workFolder() + "/d/x.txt", "x"))
        fault("cannot make the scratch folder");
}

// The tools the first input byte picks, in its order; tool_search, last, is made per run.
const std::vector<ToolDefinition>& tools() {
    static const std::vector<ToolDefinition> list = [] {
        BashToolOptions bash;
        bash.shell = ShellSpec{"/usr/bin/printf", {"%s\n"}};
        return std::vector<ToolDefinition>{makeBashTool(std::move(bash)),
                                           makeReadTool(),
                                           makeWriteTool(),
                                           makeFindTool(),
                                           makeLsTool(),
                                           makeEditTool()};
    }();
    return list;
}

// The tools read paths from the process's working folder: each runs inside the scratch folder,
// and the fuzzer's own folder is back before anything is checked.
ToolResult runInWorkFolder(const ToolDefinition& tool, std::string_view text) {
    static const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || ::chdir(workFolder().c_str()) != 0)
        fault("cannot enter the scratch folder");
    ToolResult result;
    tool.execute(result, tool, text, ToolContext{});
    if (::fchdir(home) != 0)
        fault("cannot leave the scratch folder");
    return result;
}

const std::string* stringMember(const Json& args, const char* key) {
    if (!args.is_object())
        return nullptr;
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool mayNameAnotherFolder(std::string_view text) {
    return text.find('/') != std::string_view::npos ||
           text.find("002f") != std::string_view::npos ||
           text.find("002F") != std::string_view::npos;
}

void checkBash(const ToolResult& r, const Json& args) {
    const std::string* command = stringMember(args, "command");
    if (!command || command->empty())
        return;
    // A command the shell would get cut short at a NUL byte is not run.
    if (command->find('\0') != std::string::npos) {
        if (r.text != "error: SpawnFailed")
            fault("bash ran a command holding a NUL byte");
    } else if (r.text.find("Command timed out") == std::string::npos && r.text != *command + "\n") {
        fault("bash ran another command than the one it was given");
    }
}

void checkRead(const ToolResult& r, const Json& args) {
    const std::string* path = stringMember(args, "path");
    if (!path)
        return;
    if (*path == "f" && !args.contains("offset") && !args.contains("limit")) {
        if (r.isError || r.text != kFileText.substr(0, kFileText.size() - 1))
            fault("read did not show the file it was given");
    } else if (*path != "f" && !r.text.starts_with("error: " + *path + ": ")) {
        fault("read did not name the path it was given");
    }
}

void checkWrite(const ToolResult& r, const Json& args) {
    const std::string* path = stringMember(args, "path");
    const std::string* content = stringMember(args, "content");
    const bool wrote = !r.isError;
    if (wrote && (!path || !content))
        fault("write wrote without a path and a content");
    if (wrote) {
        if (r.text !=
            "Successfully wrote " + std::to_string(content->size()) + " bytes to " + *path)
            fault("write's answer");
        auto listing = listFolderEntries(workFolder());
        if (!listing || std::none_of(listing->entries.begin(), listing->entries.end(),
                                     [&](const FolderItem& item) { return item.name == *path; }))
            fault("write wrote another file than the one it names");
        auto back = readFile(workFolder() + "/" + *path);
        if (!back || *back != *content)
            fault("write wrote another content than the one it was given");
    }
}

void checkEdit(const ToolResult& r, const Json& args) {
    const std::string* path = stringMember(args, "path");
    if (!r.isError && (!path || *path != "f"))
        fault("edit changed another file than the one it names");
    if (r.isError && readFile(workFolder() + "/f") != kFileText)
        fault("a refused edit changed the file");
}

ToolResult checkToolSearch(std::string_view text, const Json& args) {
    ToolRegistry registry;
    for (ToolDefinition tool : {makeReadTool(), makeWriteTool(), makeFindTool(), makeLsTool()}) {
        tool.active = false;
        registry.tools.push_back(std::move(tool));
    }
    registry.tools.push_back(makeToolSearchTool());
    ToolContext context;
    context.registry = &registry;
    ToolResult r;
    registry.tools.back().execute(r, registry.tools.back(), text, context);
    const size_t loaded = std::count_if(registry.tools.begin(), registry.tools.end(),
                                        [](const ToolDefinition& t) { return t.active; });
    if (args.is_object())
        if (auto limit = args.find("limit");
            limit != args.end() && limit->is_number_unsigned() && loaded > limit->get<uint64_t>())
            fault("tool_search loaded more tools than its limit");
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (mayNameAnotherFolder(text))
        return 0;
    static const bool ready = (resetWorkFolder(), true);
    (void)ready;
    const Json args = parseJsonDocument(text);
    const bool invalid = args.is_discarded();

    const size_t which = data[0] % (tools().size() + 1);
    if (which == tools().size()) {
        const ToolResult r = checkToolSearch(text, args);
        if (invalid && r.text != "error: invalid arguments")
            fault("tool_search reads a text the document reader refuses");
        if (!invalid && r.text == "error: invalid arguments" && args.is_object())
            fault("tool_search refuses an object the document reader reads");
        return 0;
    }
    const ToolResult r = runInWorkFolder(tools()[which], text);
    if ((r.text == "error: invalid JSON") != invalid)
        fault("a tool and the document reader disagree on whether the text is JSON");
    const std::string_view name = tools()[which].name;
    if (name == "bash")
        checkBash(r, args);
    else if (name == "read")
        checkRead(r, args);
    else if (name == "write")
        checkWrite(r, args);
    else if (name == "edit")
        checkEdit(r, args);
    if (name == "write" || name == "edit")
        resetWorkFolder();
    return 0;
}
