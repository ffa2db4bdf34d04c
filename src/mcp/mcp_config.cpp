/*
 * Reads the MCP server files into McpServerConfig records and rewrites the server and token files
 * one member at a time. On reading, each declaration has its member types checked and reported,
 * and is then converted with any wrong-typed member read as absent. A later declaration of the
 * same name replaces the earlier record in place. A rewrite reads the current file with
 * readRewritableObject and turns each member into compact text with rawMembers. An edit callback
 * then builds the new object body from those members, and writeConfigFile writes the result
 * atomically. Any read failure stops a rewrite before anything is written.
 */
#include "mcp/mcp_config.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json/config_file.h"
#include "base/json/json_document.h"
#include "base/json/json_writer.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/files.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

// The members of a declaration that are read, with their types; a value of another type is
// named and read as absent.
void checkDeclaration(const Json& decl, const std::string& place, const ConfigFileReport& report) {
    // This only reports the types of the listed members; configFromJson checks each type again and
    // drops a wrong-typed member, so a reported member never reaches the record.
    checkMemberKinds(decl, place,
                     {{"command", JsonKind::String},
                      {"args", JsonKind::Array},
                      {"env", JsonKind::Object},
                      {"url", JsonKind::String},
                      {"headers", JsonKind::Object},
                      {"cwd", JsonKind::String},
                      {"description", JsonKind::String},
                      {"exposure", JsonKind::String},
                      {"enabled", JsonKind::Boolean}},
                     report);
    // The index counts every element, strings included, so the reported position is the element's
    // place in the array; configFromJson skips the non-string element.
    if (auto args = decl.find("args"); args != decl.end() && args->is_array()) {
        size_t index = 0;
        for (const auto& a : *args) {
            if (!a.is_string())
                report.wrongType(jsonElementPath(jsonMemberPath(place, "args"), index), "a string",
                                 a);
            ++index;
        }
    }
    // Each value in env and headers must be a string; stringPairs later drops any pair whose value
    // is not a string.
    for (const char* key : {"env", "headers"})
        if (auto pairs = decl.find(key); pairs != decl.end() && pairs->is_object())
            checkEveryMemberKind(*pairs, jsonMemberPath(place, key), JsonKind::String, report);
}

// An absent member and a non-string member both give nullopt, while "" gives an empty string,
// which keeps an empty member distinct from a missing one.
std::optional<std::string> stringMember(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Pairs keep the file's member order because ordered_json preserves it; a missing or non-object
// member gives an empty list rather than an error.
StringPairs stringPairs(const Json& obj, const char* key) {
    StringPairs pairs;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_object())
        return pairs;
    for (const auto& [name, value] : it->items())
        if (value.is_string())
            pairs.emplace_back(name, value.get<std::string>());
    return pairs;
}

// isHttp follows the presence of "url" alone, so "url":"" still makes an HTTP server; an absent or
// non-boolean "enabled" leaves the struct's default of true.
McpServerConfig configFromJson(std::string name, const Json& decl, std::string_view scope) {
    McpServerConfig c;
    c.name = std::move(name);
    c.command = stringMember(decl, "command");
    if (auto it = decl.find("args"); it != decl.end() && it->is_array())
        for (const auto& a : *it)
            if (a.is_string())
                c.args.push_back(a.get<std::string>());
    c.env = stringPairs(decl, "env");
    c.headers = stringPairs(decl, "headers");
    c.cwd = stringMember(decl, "cwd");
    c.url = stringMember(decl, "url");
    c.description = stringMember(decl, "description");
    c.exposure = stringMember(decl, "exposure");
    c.scope = std::string(scope);
    c.isHttp = c.url.has_value();
    if (auto it = decl.find("enabled"); it != decl.end() && it->is_boolean())
        c.enabled = it->get<bool>();
    return c;
}

// Each value is written out again with kConfigJson, so the text is that writer's form of the value
// rather than the file's own spacing; member order is kept.
std::vector<RawJsonMember> rawMembers(const Json& obj) {
    std::vector<RawJsonMember> members;
    members.reserve(obj.size());
    for (const auto& [name, value] : obj.items())
        members.push_back({name, jsonValueText(value, kConfigJson)});
    return members;
}

// A file a rewrite may replace: missing (no members), or a readable object within the limit.
Result<std::optional<Json>> readRewritableObject(const std::string& path) {
    // A missing file is an empty optional rather than a failure, so a rewrite of a missing file
    // creates it from no members.
    if (!pathExists(path))
        return std::optional<Json>();
    // A read error, an over-limit file included, is passed up so the existing file is left as it
    // is.
    auto text = readRegularFile(path, kMcpFileLimit);
    if (!text)
        return fail(text.error());
    auto doc = parseJsonDocument(*text);
    // A file that parses but is not an object, such as an array, is refused, so a rewrite never
    // replaces it.
    if (doc.is_discarded() || !doc.is_object())
        return fail(Error::InvalidJson);
    return std::optional<Json>(std::move(doc));
}

// `first` is shared across calls, so a body built in several steps gets commas only between
// members: after membersWithout writes two members, the next appendMember puts "," before the
// third.
void appendMember(std::string& out, bool& first, std::string_view name, std::string_view value) {
    if (!first)
        out += ',';
    first = false;
    out += jsonQuote(name);
    out += ':';
    out += value;
}

// The members without `name`, written as an object body; `found` tells whether it was there.
std::string membersWithout(const std::vector<RawJsonMember>& members, std::string_view name,
                           bool& found, bool& first) {
    // Every member with the name is dropped, duplicates included; `found` is only ever set to
    // true, and `first` carries on so the caller can append after the result.
    std::string out;
    for (const auto& m : members) {
        if (m.name == name) {
            found = true;
            continue;
        }
        appendMember(out, first, m.name, m.value);
    }
    return out;
}

Result<void> writeConfigFile(const std::string& path, std::string_view text, bool secret) {
    // The reader refuses a file that is not UTF-8, and with it every server the file declares.
    if (!isValidUtf8(text))
        return fail(Error::InvalidUtf8);
    // A parent directory is made only when the slash is past the first character, so "/x.json" and
    // "x.json" create none; makePath's result is ignored and only the write's outcome is returned.
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        (void)makePath(path.substr(0, slash), secret ? 0700 : 0755);
    // A token file is 0600 through both options, and its directory was made 0700 above; a server
    // file keeps the default options.
    AtomicWriteOptions options;
    if (secret) {
        options.newFileMode = 0600;
        options.forceMode = 0600;
    }
    if (!writeFileAtomic(path, text, options))
        return fail(Error::WriteFailed);
    return {};
}

// Rewrites the server file with "mcpServers" changed by `edit` (given the current entries, it
// returns the new object body); every other top-level member keeps its place and value.
template <typename Edit> Result<void> rewriteServerFile(const std::string& path, Edit&& edit) {
    // Nothing is written when the read fails, and a non-object "mcpServers" is refused, so a
    // hand-edited file of another shape survives.
    auto doc = readRewritableObject(path);
    if (!doc)
        return fail(doc.error());
    std::vector<RawJsonMember> top;
    std::vector<RawJsonMember> servers;
    if (*doc) {
        const Json& root = **doc;
        if (auto it = root.find("mcpServers"); it != root.end()) {
            if (!it->is_object())
                return fail(Error::InvalidJson);
            servers = rawMembers(*it);
        }
        // The top-level members are captured after the servers, and the old "mcpServers" value is
        // swapped for the new body in its own place; {"a":1} with no servers becomes
        // {"a":1,"mcpServers":{...}}, with the new member last.
        top = rawMembers(root);
    }
    // `edit` returns the members without braces, which are added here.
    std::string body = concat({"{", edit(servers), "}"});
    bool placed = false;
    for (auto& m : top)
        if (m.name == "mcpServers") {
            m.value = body;
            placed = true;
        }
    if (!placed)
        top.push_back({"mcpServers", body});
    std::string text = "{";
    bool first = true;
    for (const auto& m : top)
        appendMember(text, first, m.name, m.value);
    text += '}';
    return writeConfigFile(path, text, false);
}

template <typename Edit> Result<void> rewriteAuthFile(const std::string& path, Edit&& edit) {
    // The whole file is the map from server name to entry, so no member's shape is checked here,
    // and the write uses the secret settings.
    auto doc = readRewritableObject(path);
    if (!doc)
        return fail(doc.error());
    std::vector<RawJsonMember> members;
    if (*doc)
        members = rawMembers(**doc);
    return writeConfigFile(path, concat({"{", edit(members), "}"}), true);
}

} // namespace

std::string globalMcpJsonPath(std::string_view agentDir) {
    return std::string(agentDir) + "/mcp.json";
}

std::string projectMcpJsonPath(std::string_view cwd) {
    return std::string(cwd) + "/.mivo/mcp.json";
}

std::string mcpAuthPath(std::string_view agentDir) {
    return std::string(agentDir) + "/mcp-auth.json";
}

void parseMcpServersFile(const std::string& path, std::string_view scope,
                         std::vector<McpServerConfig>& list, ConfigProblems* problems) {
    // `problems` may be null; the report is built either way.
    ConfigFileReport report(problems, path);
    // When configObjectOf yields no object (unreadable, too large or malformed), the file adds
    // nothing to the list.
    auto doc = configObjectOf(readRegularFile(path, kMcpFileLimit), kMcpFileLimit, report);
    if (!doc)
        return;
    auto servers = doc->find("mcpServers");
    if (servers == doc->end()) {
        // An empty object declares nothing on purpose; anything else was meant to.
        if (!doc->empty())
            report.add("no \"mcpServers\" member; no server is read from the file");
        return;
    }
    if (!servers->is_object()) {
        report.wrongType("mcpServers", "an object", *servers, "no server is read from the file");
        return;
    }
    // Replacement keeps the earlier position: a user file declaring a and b, followed by a project
    // file declaring a, gives the list a (project), b.
    for (const auto& [name, decl] : servers->items()) {
        std::string place = jsonMemberPath("mcpServers", name);
        if (!decl.is_object()) {
            report.wrongType(place, "an object", decl, "the server is skipped");
            continue;
        }
        // checkDeclaration only reports problems; the record is built whether or not something was
        // reported.
        checkDeclaration(decl, place, report);
        McpServerConfig config = configFromJson(name, decl, scope);
        bool replaced = false;
        // Names in the list stay unique because every addition checks first, so stopping at the
        // first match misses nothing.
        for (auto& existing : list)
            if (existing.name == config.name) {
                existing = std::move(config);
                replaced = true;
                break;
            }
        if (!replaced)
            list.push_back(std::move(config));
    }
}

std::vector<McpServerConfig> loadMcpConfigs(const std::string& userPath,
                                            const std::string& projectPath,
                                            ConfigProblems* problems) {
    // The user file is read first so that a project declaration of the same name replaces it.
    std::vector<McpServerConfig> list;
    parseMcpServersFile(userPath, "user", list, problems);
    parseMcpServersFile(projectPath, "project", list, problems);
    return list;
}

// The same reading and shape rules as rewriteServerFile apply, so a file this accepts can also be
// rewritten.
Result<std::vector<RawJsonMember>> readMcpServerEntriesRaw(const std::string& path) {
    auto doc = readRewritableObject(path);
    if (!doc)
        return fail(doc.error());
    if (!*doc)
        return std::vector<RawJsonMember>{};
    auto it = (*doc)->find("mcpServers");
    if (it == (*doc)->end())
        return std::vector<RawJsonMember>{};
    if (!it->is_object())
        return fail(Error::InvalidJson);
    return rawMembers(*it);
}

// The old member is removed and the new one appended, so a replaced entry moves to the end of
// "mcpServers".
Result<bool> saveMcpServerEntry(const std::string& path, std::string_view name,
                                std::string_view entryJson) {
    bool replaced = false;
    auto r = rewriteServerFile(path, [&](const std::vector<RawJsonMember>& servers) {
        bool first = true;
        std::string body = membersWithout(servers, name, replaced, first);
        appendMember(body, first, name, entryJson);
        return body;
    });
    if (!r)
        return fail(r.error());
    return replaced;
}

Result<bool> updateMcpServerConfig(const std::string& path, std::string_view name,
                                   std::string_view member, std::string_view valueJson) {
    // The file is read once here to build the changed entry and again inside rewriteServerFile;
    // the body is built from the second read's members.
    auto entries = readMcpServerEntriesRaw(path);
    if (!entries)
        return fail(entries.error());
    auto entry = std::ranges::find_if(*entries, [&](const RawJsonMember& m) { return m.name == name; });
    if (entry == entries->end())
        return false;
    Json object = parseJsonDocument(entry->value);
    if (object.is_discarded() || !object.is_object())
        return fail(Error::InvalidEntry);
    Json value = parseJsonDocument(valueJson);
    if (value.is_discarded())
        return fail(Error::InvalidValue);
    // On ordered_json this assignment overwrites an existing member where it stands and appends a
    // new member last.
    object[std::string(member)] = std::move(value);
    const std::string changed = jsonValueText(object, kConfigJson);
    auto r = rewriteServerFile(path, [&](const std::vector<RawJsonMember>& servers) {
        std::string body;
        bool first = true;
        for (const auto& m : servers)
            appendMember(body, first, m.name, m.name == name ? std::string_view(changed) : std::string_view(m.value));
        return body;
    });
    if (!r)
        return fail(r.error());
    return true;
}

// The file is written even when no member matched, and removed reports whether one did.
Result<bool> removeMcpServerEntry(const std::string& path, std::string_view name) {
    bool removed = false;
    auto r = rewriteServerFile(path, [&](const std::vector<RawJsonMember>& servers) {
        bool first = true;
        return membersWithout(servers, name, removed, first);
    });
    if (!r)
        return fail(r.error());
    return removed;
}

std::optional<std::string> readMcpAuthToken(const std::string& path, std::string_view server) {
    // A report with no problem list is passed, so a broken token file gives nullopt silently.
    auto doc =
        configObjectOf(readRegularFile(path, kMcpFileLimit), kMcpFileLimit, ConfigFileReport());
    if (!doc)
        return std::nullopt;
    auto entry = doc->find(server);
    // A non-object entry, or one without a string "token", gives no token.
    if (entry == doc->end() || !entry->is_object())
        return std::nullopt;
    return stringMember(*entry, "token");
}

Result<bool> saveMcpAuthToken(const std::string& path, std::string_view server,
                              std::string_view token) {
    bool replaced = false;
    auto r = rewriteAuthFile(path, [&](const std::vector<RawJsonMember>& members) {
        bool first = true;
        std::string body = membersWithout(members, server, replaced, first);
        // The entry becomes only {"token":...}, so any other members the old entry held are
        // dropped.
        appendMember(body, first, server, "{\"token\":" + jsonQuote(token) + "}");
        return body;
    });
    if (!r)
        return fail(r.error());
    return replaced;
}

Result<bool> removeMcpAuthToken(const std::string& path, std::string_view server) {
    bool found = false;
    // The file is rewritten, with mode 0600, whether or not the server had a member.
    auto r = rewriteAuthFile(path, [&](const std::vector<RawJsonMember>& members) {
        bool first = true;
        return membersWithout(members, server, found, first);
    });
    if (!r)
        return fail(r.error());
    return found;
}

std::string jsonQuote(std::string_view text) {
    std::string out;
    // The kMcpJson settings decide how the text is escaped.
    writeJsonString(out, text, kMcpJson);
    return out;
}

void writeJsonPair(std::string& out, bool& first, std::string_view key, std::string_view value) {
    // The value is always written as a quoted string; raw JSON goes through appendMember.
    appendMember(out, first, key, jsonQuote(value));
}

} // namespace vesk
