// The MCP configuration files: mcp.json of the agent directory ("user", called "global" by the mcp
// subcommand) and of a trusted project's .mivo folder ("project"), which declare the servers, and
// mcp-auth.json of the agent directory, which holds the bearer tokens of HTTP servers.
//
// Reading keeps going: a missing, unreadable, over-large or malformed file contributes nothing,
// and what cannot be used in the server files is named to the caller that asks for it.
// Rewriting is careful: the rewrites keep every member they do not manage, write atomically, keep
// the token file private (0600), and refuse to replace an existing file they cannot read as the
// expected shape, so a hand-edited file with a typo is never lost.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vesk {

struct ConfigProblems;

// Both files are read up to this size; a larger one contributes nothing.
inline constexpr size_t kMcpFileLimit = 1'048'576;

// Stands for the project file when the project must not be read; names no file.
inline constexpr std::string_view kNoProjectMcpJson = "/nonexistent/.mivo/mcp.json";

using StringPairs = std::vector<std::pair<std::string, std::string>>;

// One server declaration. Optional texts tell an absent member from an empty one.
struct McpServerConfig {
    std::string name;
    std::optional<std::string> command;
    std::vector<std::string> args;
    StringPairs env;
    StringPairs headers;
    std::optional<std::string> cwd;
    std::optional<std::string> url;
    std::optional<std::string> description;
    std::optional<std::string> exposure;
    std::string scope = "user"; // "user" or "project": the file it came from
    bool isHttp = false;        // a "url" member is present (an empty one too)
    bool enabled = true;
};

std::string globalMcpJsonPath(std::string_view agentDir); // agentDir + "/mcp.json"
std::string projectMcpJsonPath(std::string_view cwd);     // cwd + "/.mivo/mcp.json"
std::string mcpAuthPath(std::string_view agentDir);       // agentDir + "/mcp-auth.json"

// Adds the declarations of one file to the list; a declaration whose name is already there
// replaces that record in its place. What cannot be used (the file, a declaration that is not an
// object, a member of the wrong type, read as absent) goes to `problems`, when given.
void parseMcpServersFile(const std::string& path, std::string_view scope,
                         std::vector<McpServerConfig>& list, ConfigProblems* problems = nullptr);

// The user file's declarations, then the project file's (a same-named project declaration takes
// the user one's place); the problems of both files go to `problems`, when given.
std::vector<McpServerConfig> loadMcpConfigs(const std::string& userPath,
                                            const std::string& projectPath,
                                            ConfigProblems* problems = nullptr);

// One member of a JSON object: its name and its value as compact JSON text.
struct RawJsonMember {
    std::string name;
    std::string value;
};

// The members of the file's "mcpServers" object in file order. A missing file gives none;
// FileTooBig over the limit, InvalidJson when the file is not an object whose "mcpServers" (when
// present) is an object, or the read's error.
Result<std::vector<RawJsonMember>> readMcpServerEntriesRaw(const std::string& path);

// Sets the member `name` of "mcpServers" to the entry text (JSON, written unchanged) as the last
// member; returns whether a member of that name was replaced. The errors of reading as above
// (the file is then left alone), or the write's. Every rewrite below refuses, with InvalidUtf8,
// to write a file that is not UTF-8, which the reader would refuse whole.
Result<bool> saveMcpServerEntry(const std::string& path, std::string_view name,
                                std::string_view entryJson);
// Sets one member of the server's entry (`valueJson`: "true", "false" or a quoted word): an
// existing member keeps its place, a new one comes last; every other member of the entry, every
// other server and every other top-level member stay. False, and the file is not written, when
// it holds no entry of that name. InvalidEntry when the entry is not an object, InvalidValue when
// the value is not JSON, and the errors of reading (the file is then left alone) or writing.
Result<bool> updateMcpServerConfig(const std::string& path, std::string_view name,
                                   std::string_view member, std::string_view valueJson);
// Removes the member `name` of "mcpServers"; returns whether there was one. Writes the file in
// every case ({"mcpServers":{}} when there was none).
Result<bool> removeMcpServerEntry(const std::string& path, std::string_view name);

// The token stored for the server, when the token file holds one.
std::optional<std::string> readMcpAuthToken(const std::string& path, std::string_view server);
// Stores the server's token (its member becomes {"token":...}, written last); returns whether a
// member of that name was replaced. The file is written with mode 0600.
Result<bool> saveMcpAuthToken(const std::string& path, std::string_view server,
                              std::string_view token);
// Removes the server's member; returns whether there was one. Writes the file in every case.
Result<bool> removeMcpAuthToken(const std::string& path, std::string_view server);

// The text as a quoted JSON string: \" \\ \t \n \r, other bytes below 0x20 as \u00xx, every other
// byte unchanged.
std::string jsonQuote(std::string_view text);
// Appends `"key":"value"`, preceded by a comma unless `first`, which it clears.
void writeJsonPair(std::string& out, bool& first, std::string_view key, std::string_view value);

} // namespace vesk
