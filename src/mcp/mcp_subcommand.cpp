/*
 * Carries out the `vesk mcp` verbs by checking the argument words, building or removing one JSON
 * entry, and reporting the outcome on standard error. add runs requireUtf8, then parseAddWords to
 * collect the name, options and command words, then addEntryJson to write them as an object, which
 * goes to the file that -l/--local chooses. remove, login and logout take their one name through
 * singleName. A failure of any file rewrite passes through reportUnwritable, which explains a
 * malformed file before the error goes back. list reads both files but names an untrusted
 * project's servers in a section of their own.
 */
#include "mcp/mcp_subcommand.h"

#include <optional>
#include <vector>

#include "base/json/config_file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "mcp/mcp_config.h"
#include "platform/stdio.h"

namespace vesk {
namespace {

// Both spellings pick the project file; the verbs accept either in any position among the other
// words.
bool isLocal(std::string_view w) {
    return w == "-l" || w == "--local";
}

std::string_view scopeWord(bool local) {
    return local ? "project" : "global";
}

std::string quoted(std::string_view name) {
    return concat({"\"", name, "\""});
}

// A wrong use is told in words, naming what is missing or extra; the caller adds the usage.
std::unexpected<Error> wrongUse(Error e, const std::string& words) {
    // The message is written before the error is returned, so it comes before whatever usage text
    // the caller prints.
    writeStderr("error: " + words + "\n");
    return fail(e);
}

// sanitizeUtf8 keeps a word that is not UTF-8 from reaching the terminal raw, and the single
// quotes set it apart from the message's own words.
std::string quotedWord(std::string_view w) {
    return concat({"'", sanitizeUtf8(w), "'"});
}

// A word that begins with "-" is meant as an option; a name never does.
bool looksLikeOption(std::string_view w) {
    // A lone "-" has size 1 and so counts as a name, while "-x", "-l" and "--url" all count as
    // options.
    return w.size() > 1 && w.front() == '-';
}

// The one name of remove, login and logout, with -l/--local anywhere.
Result<std::string_view> singleName(std::string_view verb, std::span<const std::string_view> words,
                                    bool& local) {
    // Keeps the first word that is not an option; a second one is refused rather than ignored, so
    // `remove a b` fails with ExtraArgs naming 'b'.
    std::optional<std::string_view> name;
    for (std::string_view w : words) {
        if (isLocal(w)) {
            local = true;
            continue;
        }
        // The -l/--local check runs first, so it is never mistaken for an unknown option.
        if (looksLikeOption(w))
            return wrongUse(Error::UnknownOption, "unknown option " + quotedWord(w) +
                                                      " for vesk mcp " + std::string(verb));
        if (name)
            return wrongUse(Error::ExtraArgs, "vesk mcp " + std::string(verb) +
                                                  " takes one server name; " + quotedWord(w) +
                                                  " is one too many");
        name = w;
    }
    // An empty word list, or one holding only -l, ends here with MissingName.
    if (!name)
        return wrongUse(Error::MissingName,
                        "vesk mcp " + std::string(verb) + " needs the server's name");
    return *name;
}

// The MCP files are JSON, which holds only UTF-8 text: a word that is not is refused, named,
// before anything is written.
Result<void> requireUtf8(std::span<const std::string_view> words) {
    // Every word is checked, option values included, so a bad value after --env fails here, before
    // any parsing.
    for (std::string_view w : words)
        if (!isValidUtf8(w)) {
            writeStderr("the word \"" + sanitizeUtf8(w) +
                        "\" is not valid UTF-8; the MCP files hold only UTF-8 text\n");
            return fail(Error::InvalidUtf8);
        }
    return {};
}

// A rewrite refused because the file it would replace is not what it should be.
Error reportUnwritable(Error e, const std::string& path) {
    // Only these two errors get the explanation; any other error goes back without a message.
    if (e == Error::InvalidJson || e == Error::FileTooBig)
        writeStderr(path + " is not a JSON object of at most 1 MiB with the expected members; it "
                           "was left unchanged (fix or remove it)\n");
    return e;
}

// The views point into the caller's words, so an AddWords must not outlive them. A repeated --url,
// --cwd, --description or --exposure keeps its last value, while each --env is kept.
struct AddWords {
    std::optional<std::string_view> name;
    std::optional<std::string_view> url, cwd, description, exposure;
    std::vector<std::string_view> env;
    std::vector<std::string_view> command;
    bool local = false;
};

// "--" and -l/--local are matched earlier in parseAddWords, so the value branch there only ever
// sees --url, --env, --cwd, --description and --exposure.
bool isAddOption(std::string_view w) {
    return isLocal(w) || w == "--url" || w == "--env" || w == "--cwd" || w == "--description" ||
           w == "--exposure" || w == "--";
}

Result<AddWords> parseAddWords(std::span<const std::string_view> words) {
    AddWords a;
    // Once "--" is seen, every later word goes to the command, even one that looks like an option
    // or a second "--".
    bool commandWords = false;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        if (commandWords) {
            a.command.push_back(w);
        } else if (w == "--") {
            commandWords = true;
        } else if (isLocal(w)) {
            a.local = true;
        } else if (!isAddOption(w)) {
            if (looksLikeOption(w))
                return wrongUse(Error::UnknownOption,
                                "unknown option " + quotedWord(w) + " for vesk mcp add");
            if (a.name)
                return wrongUse(Error::UnknownOption,
                                "unexpected word " + quotedWord(w) +
                                    " after the server's name: its command goes after --");
            a.name = w;
        } else {
            // A value-taking option as the last word has nothing to consume: `add s --url` fails
            // here with "--url needs a value".
            if (i + 1 >= words.size())
                return wrongUse(Error::MissingValue, std::string(w) + " needs a value");
            // The value is taken as it stands, even when it begins with "-", so `--description -x`
            // stores "-x".
            std::string_view value = words[++i];
            if (w == "--url")
                a.url = value;
            else if (w == "--cwd")
                a.cwd = value;
            else if (w == "--description")
                a.description = value;
            else if (w == "--exposure")
                a.exposure = value;
            else
                a.env.push_back(value);
        }
    }
    if (!a.name)
        return wrongUse(Error::MissingName, "vesk mcp add needs the server's name");
    // Exactly one transport is allowed, checked after all words have been read, so the order of
    // the words does not matter.
    if (a.url && !a.command.empty())
        return wrongUse(Error::NeedUrlOrCommand,
                        "give the server's command after -- or its address with --url, not both");
    if (!a.url && a.command.empty())
        return wrongUse(Error::NeedUrlOrCommand,
                        "vesk mcp add needs the server's command after -- or its address "
                        "with --url");
    return a;
}

Result<std::string> addEntryJson(const AddWords& a) {
    // The object is built by hand in a fixed member order: url, or command with args; then env,
    // cwd, description and exposure.
    std::string entry = "{";
    bool first = true;
    if (a.url) {
        writeJsonPair(entry, first, "url", *a.url);
    } else {
        // parseAddWords has refused an empty command when there is no URL, so front() always has a
        // word here.
        writeJsonPair(entry, first, "command", a.command.front());
        // The first command word becomes "command" and the rest "args": `-- npx srv --port 3`
        // gives command "npx" and args ["srv","--port","3"].
        if (a.command.size() > 1) {
            entry += ",\"args\":[";
            for (size_t i = 1; i < a.command.size(); ++i) {
                if (i > 1)
                    entry += ',';
                entry += jsonQuote(a.command[i]);
            }
            entry += ']';
        }
    }
    if (!a.env.empty()) {
        entry += ",\"env\":{";
        bool firstEnv = true;
        for (std::string_view pair : a.env) {
            // The pair is split at the first '=', so a value may itself hold '=': "A=b=c" gives
            // the name "A" and the value "b=c", and "=x" gives an empty name.
            size_t eq = pair.find('=');
            // The malformed pair is reported while the entry is built, naming the exact --env
            // value; nothing has been written yet.
            if (eq == std::string_view::npos)
                return wrongUse(Error::BadEnv,
                                "--env takes NAME=VALUE; " + quotedWord(pair) + " has no '='");
            // The env object needs its own first-member flag, because its members are separated
            // apart from the outer object's.
            writeJsonPair(entry, firstEnv, pair.substr(0, eq), pair.substr(eq + 1));
        }
        entry += '}';
    }
    if (a.cwd)
        writeJsonPair(entry, first, "cwd", *a.cwd);
    if (a.description)
        writeJsonPair(entry, first, "description", *a.description);
    if (a.exposure)
        writeJsonPair(entry, first, "exposure", *a.exposure);
    entry += '}';
    return entry;
}

// -l picks the project's mcp.json under the working directory; otherwise the global one under the
// agent directory is used.
std::string serverFile(const McpCommandPaths& paths, bool local) {
    return local ? projectMcpJsonPath(paths.cwd) : globalMcpJsonPath(paths.agentDir);
}

} // namespace

std::string cmdMcpList(const std::string& userPath, const std::string& projectPath,
                       bool projectTrusted) {
    ConfigProblems problems;
    // An untrusted project is loaded under kNoProjectMcpJson in place of its path, so its servers
    // stay out of configs.
    auto configs = loadMcpConfigs(
        userPath, projectTrusted ? projectPath : std::string(kNoProjectMcpJson), &problems);
    // A project not trusted keeps its servers off, but they are named: `vesk mcp add -l` sends
    // the user here to check what it added.
    std::vector<McpServerConfig> waiting;
    // This pass feeds the listing only, and its problems are added to the same list, so the
    // warnings of both files print once.
    if (!projectTrusted)
        parseMcpServersFile(projectPath, "project", waiting, &problems);
    if (!problems.lines.empty())
        writeStderr(problems.warningText());
    // The listing is empty only when neither list has an entry; an untrusted project alone still
    // produces its section.
    if (configs.empty() && waiting.empty())
        return "no MCP servers configured\n";
    const auto appendServers = [](std::string& text, const std::vector<McpServerConfig>& list) {
        for (const auto& c : list) {
            text += "  " + c.name + " [" + (c.isHttp ? "http" : "stdio") + "]";
            if (!c.enabled)
                text += " (disabled)";
            text += '\n';
            // A description that is absent or empty prints no second line.
            if (c.description && !c.description->empty())
                text += "    " + *c.description + "\n";
        }
    };
    std::string text;
    if (!configs.empty()) {
        text += "MCP servers:\n";
        appendServers(text, configs);
    }
    if (!waiting.empty()) {
        text += "This project's MCP servers (" + projectPath +
                "), loaded once the project is trusted (/trust in vesk):\n";
        appendServers(text, waiting);
    }
    return text;
}

Result<void> cmdMcpAdd(const McpCommandPaths& paths, std::span<const std::string_view> words) {
    // The UTF-8 check comes before parsing, so a word that is not UTF-8 is reported even when the
    // words are also wrongly used.
    if (auto valid = requireUtf8(words); !valid)
        return valid;
    auto parsed = parseAddWords(words);
    if (!parsed)
        return fail(parsed.error());
    auto entry = addEntryJson(*parsed);
    if (!entry)
        return fail(entry.error());
    std::string path = serverFile(paths, parsed->local);
    // The returned flag tells whether an entry of that name was replaced, which chooses "Replaced"
    // over "Added".
    auto replaced = saveMcpServerEntry(path, *parsed->name, *entry);
    if (!replaced)
        return fail(reportUnwritable(replaced.error(), path));
    writeStderr(std::string(*replaced ? "Replaced" : "Added") + " " +
                std::string(scopeWord(parsed->local)) + " MCP server " + quoted(*parsed->name) +
                " in " + path + ".\n");
    writeStderr("Check it with: vesk mcp list\n");
    return {};
}

Result<void> cmdMcpRemove(const McpCommandPaths& paths, std::span<const std::string_view> words) {
    bool local = false;
    auto name = singleName("remove", words, local);
    if (!name)
        return fail(name.error());
    std::string path = serverFile(paths, local);
    // A false value means no entry had that name: the user is told, but the call still succeeds.
    auto removed = removeMcpServerEntry(path, *name);
    if (!removed)
        return fail(reportUnwritable(removed.error(), path));
    std::string scope(scopeWord(local));
    if (*removed)
        writeStderr("Removed " + scope + " MCP server " + quoted(*name) + " from " + path + ".\n");
    else
        writeStderr("No " + scope + " MCP server named " + quoted(*name) + " in " + path + ".\n");
    return {};
}

TokenInput readTokenFromStdin() {
    TokenInput input;
    // Echo is turned off only when standard input is a terminal; piped input is read as it comes.
    input.hidden = stdinIsTerminal();
    input.line = readStdinLine(input.hidden);
    return input;
}

Result<void> cmdMcpLogin(const McpCommandPaths& paths, std::span<const std::string_view> words,
                         const TokenReader& readToken) {
    // The token file is under the agent directory whatever -l says: local is parsed by singleName
    // but does not choose the path.
    std::string path = mcpAuthPath(paths.agentDir);
    bool local = false;
    auto name = singleName("login", words, local);
    if (!name)
        return fail(name.error());
    // Checked after singleName, so a wrong use of the words is reported before a word that is not
    // UTF-8.
    if (auto valid = requireUtf8(words); !valid)
        return valid;
    writeStderr("Paste the bearer token for MCP server " + quoted(*name) + " (empty to cancel): ");
    TokenInput input = readToken();
    // The Enter that ended hidden input was not echoed either.
    if (input.hidden)
        writeStderr("\n");
    // Spaces, tabs and line ends are trimmed from both ends, so a line of only whitespace counts
    // as empty and cancels.
    std::string_view token = trimBytes(input.line, " \t\r\n");
    if (token.empty()) {
        // When the input was not hidden, no line feed has been written after the prompt here, so
        // one goes first.
        writeStderr(input.hidden ? "cancelled\n" : "\ncancelled\n");
        return {};
    }
    if (!isValidUtf8(token)) {
        // Never shown: it is a secret, and a mistyped one is still close to the real.
        writeStderr(std::string(input.hidden ? "" : "\n") +
                    "the token is not valid UTF-8; the MCP files hold only UTF-8 text\n");
        return fail(Error::InvalidUtf8);
    }
    // Only the trimmed token is stored; the returned flag chooses "Replaced" over "Stored".
    auto replaced = saveMcpAuthToken(path, *name, token);
    if (!replaced)
        return fail(reportUnwritable(replaced.error(), path));
    writeStderr(std::string(*replaced ? "Replaced" : "Stored") + " token for MCP server " +
                quoted(*name) + ".\n");
    return {};
}

Result<void> cmdMcpLogout(const McpCommandPaths& paths, std::span<const std::string_view> words) {
    std::string path = mcpAuthPath(paths.agentDir);
    bool local = false;
    auto name = singleName("logout", words, local);
    if (!name)
        return fail(name.error());
    // A false value means no token was stored under that name; logout still succeeds.
    auto found = removeMcpAuthToken(path, *name);
    if (!found)
        return fail(reportUnwritable(found.error(), path));
    writeStderr(
        std::string(*found ? "Removed token for MCP server " : "No stored token for MCP server ") +
        quoted(*name) + ".\n");
    return {};
}

} // namespace vesk
