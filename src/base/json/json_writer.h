// The one JSON writer. The program writes its JSON by hand because the exact bytes of session
// lines, request bodies, event lines and configuration files matter, and those boundaries do not
// all write strings and numbers alike: a session line keeps ill-formed UTF-8 as U+FFFD where a
// request body sends "?", event lines use lower-case \u escapes where RPC replies use upper case.
// Each boundary names its style below and every string or value it writes goes through it, so the
// differences are stated once, here, and no outside text can change the shape of what is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vesk {

// The case of the hex digits of a \u00XX escape.
enum class JsonHexCase : uint8_t { Lower, Upper };

// What a string's ill-formed UTF-8 becomes.
enum class JsonInvalidUtf8 : uint8_t {
    // Each byte that begins or continues no well-formed sequence becomes U+FFFD (EF BF BD).
    ReplacementPerByte,
    // Each such byte becomes "?", except that a sequence cut off by the end of the text is one
    // "?" (as replaceIllFormedUtf8 does it, so a stream's text and the next request agree).
    QuestionMark,
    // Copied unchanged: the caller's text is known to be UTF-8, or the reader takes any bytes.
    PassThrough,
};

// Which bytes below 0x20 are escaped how. The quote and the backslash are always escaped with a
// backslash; DEL, U+2028 and every byte from 0x80 are never escaped.
enum class JsonControlEscapes : uint8_t {
    // TAB, LF and CR as \t, \n and \r; every other control byte as \u00XX.
    ShortForms,
    // Every control byte as \u00XX, TAB, LF and CR included.
    AllUnicode,
};

// How a number is written.
enum class JsonNumberForm : uint8_t {
    // Integers in decimal; a double in the shortest text that reads back the same, with an
    // exponent where that is shorter (1e+20).
    Shortest,
    // Integers in decimal; a double in plain decimal with the fewest digits that read back the
    // same (0.000012, 100000000000000000000), a value that is not finite, and -0, as 0. In a
    // parsed value an integer beyond the signed 64-bit range is such a double
    // (18446744073709552000).
    PlainDecimal,
    // Integers in decimal; a double in the shortest plain decimal that reads back the same, never
    // with an exponent; one longer than 64 characters that way as 0.
    Fixed,
};

struct JsonStyle {
    JsonHexCase hexCase = JsonHexCase::Upper;
    JsonInvalidUtf8 invalidUtf8 = JsonInvalidUtf8::PassThrough;
    JsonControlEscapes controls = JsonControlEscapes::ShortForms;
    JsonNumberForm numbers = JsonNumberForm::Shortest;
};

// Session header and entries, and the session form of messages (tool-call arguments included).
inline constexpr JsonStyle kSessionJson{JsonHexCase::Upper, JsonInvalidUtf8::ReplacementPerByte,
                                        JsonControlEscapes::ShortForms,
                                        JsonNumberForm::PlainDecimal};
// settings.json written back whole, command-tool schemas, and the members a rewrite of auth.json,
// mcp.json or mcp-auth.json keeps (their values re-serialised from the parsed file).
inline constexpr JsonStyle kConfigJson{JsonHexCase::Upper, JsonInvalidUtf8::ReplacementPerByte,
                                       JsonControlEscapes::ShortForms, JsonNumberForm::Shortest};
// The members vesk itself writes into auth.json: provider ids and API keys.
inline constexpr JsonStyle kAuthFileJson{JsonHexCase::Lower, JsonInvalidUtf8::PassThrough,
                                         JsonControlEscapes::ShortForms, JsonNumberForm::Shortest};
// The folder keys of the trust file: every byte a folder name holds comes back unchanged.
inline constexpr JsonStyle kTrustFileJson{JsonHexCase::Upper, JsonInvalidUtf8::PassThrough,
                                          JsonControlEscapes::ShortForms, JsonNumberForm::Shortest};
// The request bodies of the four dialects: every text from outside (messages, tool results, ids,
// schemas) goes through it.
inline constexpr JsonStyle kRequestJson{JsonHexCase::Lower, JsonInvalidUtf8::QuestionMark,
                                        JsonControlEscapes::ShortForms, JsonNumberForm::Shortest};
// The tool list the agent hands a request: names and descriptions.
inline constexpr JsonStyle kToolListJson{JsonHexCase::Lower, JsonInvalidUtf8::PassThrough,
                                         JsonControlEscapes::ShortForms, JsonNumberForm::Shortest};
// The JSON event lines of the JSON and RPC modes, and the session header line they open with. A
// client reads them as text, so a tool's stray bytes (a Latin-1 file) must not reach it as they
// are.
inline constexpr JsonStyle kEventJson{JsonHexCase::Lower, JsonInvalidUtf8::ReplacementPerByte,
                                      JsonControlEscapes::ShortForms, JsonNumberForm::Shortest};
// The response lines of the RPC mode: every control byte as \u00XX with upper-case digits.
inline constexpr JsonStyle kRpcResponseJson{JsonHexCase::Upper, JsonInvalidUtf8::ReplacementPerByte,
                                            JsonControlEscapes::AllUnicode,
                                            JsonNumberForm::Shortest};
// The object a hook command reads on standard input: a tool's result or a name with bytes that
// are not UTF-8 must not leave a hook with input its JSON reader refuses.
inline constexpr JsonStyle kHookInputJson{JsonHexCase::Lower, JsonInvalidUtf8::ReplacementPerByte,
                                          JsonControlEscapes::ShortForms, JsonNumberForm::Shortest};
// The members vesk writes into mcp.json and mcp-auth.json: server names, commands, tokens.
inline constexpr JsonStyle kMcpJson{JsonHexCase::Lower, JsonInvalidUtf8::PassThrough,
                                    JsonControlEscapes::ShortForms, JsonNumberForm::Shortest};
// Texts the MCP client writes by hand: request parameters, and the names in the resource tools'
// listings.
inline constexpr JsonStyle kMcpProtocolJson{JsonHexCase::Lower, JsonInvalidUtf8::PassThrough,
                                            JsonControlEscapes::ShortForms,
                                            JsonNumberForm::Shortest};
// Values an MCP server sent, re-serialised: results, tool schemas, resource entries.
inline constexpr JsonStyle kMcpResultJson{JsonHexCase::Upper, JsonInvalidUtf8::ReplacementPerByte,
                                          JsonControlEscapes::ShortForms, JsonNumberForm::Shortest};
// JSON shown on screen in the tool views (numbers never with an exponent).
inline constexpr JsonStyle kDisplayJson{JsonHexCase::Lower, JsonInvalidUtf8::PassThrough,
                                        JsonControlEscapes::ShortForms, JsonNumberForm::Fixed};

// The text as a quoted JSON string.
void writeJsonString(std::string& out, std::string_view text, const JsonStyle& style);
// The text escaped as between the quotes of writeJsonString, appended without quotes.
void writeJsonEscaped(std::string& out, std::string_view text, const JsonStyle& style);
// The same, as a new text.
std::string jsonEscaped(std::string_view text, const JsonStyle& style);
// The number of bytes writeJsonEscaped appends for the text, without building them (but for text
// that is not well-formed UTF-8, which is rare and repaired first).
size_t jsonEscapedSize(std::string_view text, const JsonStyle& style);

// A number in the style's form.
void writeJsonNumber(std::string& out, double value, const JsonStyle& style);
void writeJsonNumber(std::string& out, int64_t value, const JsonStyle& style);
void writeJsonNumber(std::string& out, uint64_t value, const JsonStyle& style);

// A parsed value as compact JSON: no white space, object members in document order; a discarded
// or binary value as null.
void writeJsonValue(std::string& out, const nlohmann::ordered_json& value, const JsonStyle& style);
std::string jsonValueText(const nlohmann::ordered_json& value, const JsonStyle& style);

} // namespace vesk
