// The JSON files a user keeps by hand (settings, stored keys, MCP servers, key bindings, the trust
// file, custom models). Whatever makes one of them, or a part of one, unusable is named so that
// the user can mend it: one line per file and problem, the path, then what is wrong (the place of
// a syntax error, the member of a value of the wrong type). Each reader still does with the bad
// content what it always did; the report only says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace vesk {

// The problems found in the order found, each "<path>: <what is wrong>".
struct ConfigProblems {
    std::vector<std::string> lines;
    void add(std::string_view path, std::string_view what);
    // The lines from `from` on as standard error shows them: "warning: ", the line, a line feed.
    std::string warningText(size_t from = 0) const;
};

// The problems of one file. A report made without a list keeps nothing: the callers that read a
// file again later (a lookup, a reload) pass none, so one problem is named once.
class ConfigFileReport {
public:
    ConfigFileReport() = default;
    ConfigFileReport(ConfigProblems* problems, std::string path)
        : problems_(problems), path_(std::move(path)) {}

    // Whether problems are kept: a check that costs more than a look at the value (a file read)
    // is made only then.
    bool active() const { return problems_ != nullptr; }
    void add(std::string_view what) const;
    // "<member>: expected <expected>, found <what the value is>", and "; <consequence>" when
    // the value costs more than itself (an entry skipped).
    void wrongType(std::string_view member, std::string_view expected,
                   const nlohmann::ordered_json& found, std::string_view consequence = {}) const;
    // "<member>: "<word>" is not one of <words>; <consequence>": a word the reader does not know,
    // which it replaces (the consequence says by what).
    void unknownWord(std::string_view member, std::string_view word,
                     std::span<const std::string_view> words, std::string_view consequence) const;

private:
    ConfigProblems* problems_ = nullptr;
    std::string path_;
};

// A member's place as a message names it: the parent's place, a dot and the key
// ("compaction.reserveTokens"). A key that is not a plain word (letters, digits, "_", "-") is
// quoted as a JSON string, so the file's bytes reach the message only escaped.
std::string jsonMemberPath(std::string_view parent, std::string_view key);
// An element's place: the parent's place and the index in brackets ("enabledModels[2]").
std::string jsonElementPath(std::string_view parent, size_t index);
// A text from the file as a message quotes it: a JSON string, control bytes escaped and bytes
// that are not UTF-8 replaced.
std::string quotedForMessage(std::string_view text);
// "an object", "an array", "a string", "a number", "a boolean" or "null".
std::string_view jsonTypeName(const nlohmann::ordered_json& value);

// The JSON types a member may be expected to have.
enum class JsonKind : uint8_t { String, Number, Boolean, Object, Array };
struct ExpectedMember {
    std::string_view key;
    JsonKind kind;
};
// Names each listed member of `object` whose value has another type than the one expected; the
// place is the object's own (see jsonMemberPath). Members not listed are not looked at.
void checkMemberKinds(const nlohmann::ordered_json& object, std::string_view place,
                      std::initializer_list<ExpectedMember> members,
                      const ConfigFileReport& report);
// Names each member of `object` whose value is not of `kind`.
void checkEveryMemberKind(const nlohmann::ordered_json& object, std::string_view place,
                          JsonKind kind, const ConfigFileReport& report);

// The top-level object of a file, from the result of reading it with `limit` as the largest size
// taken, or none. A missing file is none in silence; a file that cannot be read, is larger than
// the limit, is empty, is not JSON (parseJsonDocument's rules; a byte-order mark opening it is
// skipped) or holds no object at the top is named in the report. With `cutAtLimit` the text may
// run past the limit and is read only up to it; when that part does not parse, the file is
// named as too large.
std::optional<nlohmann::ordered_json> configObjectOf(const Result<std::string>& read, size_t limit,
                                                     const ConfigFileReport& report,
                                                     bool cutAtLimit = false);

} // namespace vesk
