#include "mcp/json_rpc.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/json_document.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "base/text.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

bool idMatches(const Json& value, uint64_t id) {
    switch (value.type()) {
    case Json::value_t::number_unsigned:
        return value.get<uint64_t>() == id;
    case Json::value_t::number_integer: {
        int64_t v = value.get<int64_t>();
        return v >= 0 && static_cast<uint64_t>(v) == id;
    }
    case Json::value_t::number_float: {
        double t = std::trunc(value.get<double>());
        // 2^64 and beyond match no id; below it the conversion is exact for whole values.
        return t >= 0 && t < 18446744073709551616.0 && static_cast<uint64_t>(t) == id;
    }
    default:
        return false;
    }
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimLine(std::string_view s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

constexpr size_t kNoEnd = std::string_view::npos;

size_t skipSpace(std::string_view s, size_t pos) {
    while (pos < s.size() && isSpace(s[pos]))
        ++pos;
    return pos;
}

// Steps over a string that opens at s[pos] without judging what it holds; kNoEnd when it does
// not close.
size_t skipLooseString(std::string_view s, size_t pos) {
    for (size_t i = pos + 1; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return kNoEnd;
}

// Steps over one value as far as its strings and brackets tell where it ends; kNoEnd when it does
// not end. A scalar runs to the next comma, closing brace or space.
size_t skipLooseValue(std::string_view s, size_t pos) {
    if (s[pos] == '"')
        return skipLooseString(s, pos);
    if (s[pos] != '{' && s[pos] != '[') {
        while (pos < s.size() && s[pos] != ',' && s[pos] != '}' && !isSpace(s[pos]))
            ++pos;
        return pos;
    }
    size_t depth = 0;
    for (size_t i = pos; i < s.size(); ++i) {
        if (s[i] == '"') {
            i = skipLooseString(s, i);
            if (i == kNoEnd)
                return kNoEnd;
            --i;
        } else if (s[i] == '{' || s[i] == '[') {
            ++depth;
        } else if ((s[i] == '}' || s[i] == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return kNoEnd;
}

// The raw value of the top-level "id" of a text that opens as an object but need not be valid
// JSON: the members before it are stepped over loosely, and the search ends at the first that
// cannot be, or at a "method" (a message of the server's, not a reply). Only the top level counts,
// so an "id" inside a notification's params is never taken.
std::optional<std::string_view> looseTopLevelId(std::string_view s) {
    size_t pos = 1; // after the opening brace
    for (;;) {
        pos = skipSpace(s, pos);
        if (pos >= s.size() || s[pos] != '"')
            return std::nullopt;
        const size_t keyEnd = skipLooseString(s, pos);
        if (keyEnd == kNoEnd)
            return std::nullopt;
        const std::string_view key = s.substr(pos + 1, keyEnd - pos - 2);
        if (key == "method")
            return std::nullopt;
        pos = skipSpace(s, keyEnd);
        if (pos >= s.size() || s[pos] != ':')
            return std::nullopt;
        pos = skipSpace(s, pos + 1);
        if (pos >= s.size())
            return std::nullopt;
        const size_t end = skipLooseValue(s, pos);
        if (end == kNoEnd)
            return std::nullopt;
        if (key == "id")
            return s.substr(pos, end - pos);
        pos = skipSpace(s, end);
        if (pos >= s.size() || s[pos] != ',')
            return std::nullopt;
        ++pos;
    }
}

// Whether a text that does not parse is the reply to the id all the same.
bool unreadableReplyTo(std::string_view text, uint64_t id) {
    auto raw = looseTopLevelId(text);
    if (!raw)
        return false;
    auto value = parseJsonDocument(*raw);
    return value.is_number() && idMatches(value, id);
}

// The client's answer to a request the server sent, or none when its id is neither a number nor a
// string (a notification, or no request at all).
std::optional<std::string> answerToServer(const Json& request) {
    auto id = request.find("id");
    if (id == request.end() || !(id->is_number() || id->is_string()))
        return std::nullopt;
    auto method = request.find("method");
    std::string out = R"({"jsonrpc":"2.0","id":)";
    writeJsonValue(out, *id, kMcpProtocolJson);
    if (method->is_string() && method->get_ref<const std::string&>() == "ping")
        out += R"(,"result":{}})";
    else
        out += R"(,"error":{"code":-32601,"message":"Method not found"}})";
    return out;
}

bool usable(const JsonRpcReply& r) {
    return r.kind == JsonRpcReply::Kind::Result || r.kind == JsonRpcReply::Kind::Error;
}

} // namespace

std::string mcpWriteRequest(uint64_t id, std::string_view method, std::string_view params) {
    std::string out;
    out.reserve(64 + method.size() + params.size());
    out += R"({"jsonrpc":"2.0","id":)";
    out += formatInt(id);
    out += R"(,"method":")";
    out += method;
    out += R"(","params":)";
    out += params;
    out += '}';
    return out;
}

std::string formatJsonRpcNotification(std::string_view method, std::string_view params) {
    std::string out = R"({"jsonrpc":"2.0","method":")";
    out += method;
    out += R"(","params":)";
    out += params;
    out += '}';
    return out;
}

JsonRpcReply parseJsonRpcResponse(std::string_view text, uint64_t id) {
    JsonRpcReply reply;
    // Most lines that are not replies (banners, logs) are no JSON objects at all: skip them
    // without building a document.
    std::string_view trimmed = trimLine(text);
    if (trimmed.empty() || trimmed.front() != '{')
        return reply;
    // Bytes that are not UTF-8 and lone surrogate escapes (a file name from a Latin-1 file system)
    // cost their characters, not the reply.
    auto doc = parseIncomingJsonDocument(trimmed);
    if (doc.is_discarded()) {
        if (unreadableReplyTo(trimmed, id))
            reply.kind = JsonRpcReply::Kind::Unreadable;
        return reply;
    }
    if (!doc.is_object())
        return reply;
    if (doc.contains("method")) {
        if (auto answer = answerToServer(doc)) {
            reply.kind = JsonRpcReply::Kind::ServerRequest;
            reply.text = std::move(*answer);
        }
        return reply;
    }
    auto idIt = doc.find("id");
    if (idIt == doc.end() || !idIt->is_number() || !idMatches(*idIt, id))
        return reply;
    if (auto err = doc.find("error"); err != doc.end()) {
        reply.kind = JsonRpcReply::Kind::Error;
        reply.text = "unknown MCP error";
        if (err->is_object())
            if (auto msg = err->find("message"); msg != err->end() && msg->is_string())
                reply.text = msg->get<std::string>();
        return reply;
    }
    if (auto result = doc.find("result"); result != doc.end()) {
        reply.kind = JsonRpcReply::Kind::Result;
        reply.value = std::make_shared<Json>(std::move(*result));
        return reply;
    }
    reply.kind = JsonRpcReply::Kind::Neither;
    return reply;
}

std::string JsonRpcReply::resultText() const {
    return value ? jsonValueText(*value, kMcpResultJson) : std::string();
}

JsonRpcBodyReader::JsonRpcBodyReader(uint64_t id, std::function<void(const std::string&)> answer)
    : id_(id), answer_(std::move(answer)) {}

bool JsonRpcBodyReader::opensAsJson() const {
    return !body_.empty() && (body_.front() == '{' || body_.front() == '[');
}

void JsonRpcBodyReader::append(std::string_view piece) {
    body_.append(piece);
    // A body that opens as JSON is one value, read whole at its end.
    if (!reply_ && !body_.empty() && !opensAsJson())
        scanLines(false);
}

bool JsonRpcBodyReader::take(std::string_view payload) {
    auto r = parseJsonRpcResponse(payload, id_);
    if (r.kind == JsonRpcReply::Kind::ServerRequest && answer_)
        answer_(r.text);
    unreadable_ = unreadable_ || r.kind == JsonRpcReply::Kind::Unreadable;
    if (!usable(r))
        return false;
    reply_ = std::move(r);
    return true;
}

void JsonRpcBodyReader::scanLines(bool last) {
    while (lineStart_ < body_.size() && !reply_) {
        // A long line arrives in many pieces: each piece is searched once, not the line again.
        size_t end = body_.find('\n', std::max(lineStart_, searchedTo_));
        if (end == std::string::npos && !last) {
            searchedTo_ = body_.size();
            return;
        }
        if (end == std::string::npos)
            end = body_.size();
        std::string_view line =
            trimLine(std::string_view(body_).substr(lineStart_, end - lineStart_));
        lineStart_ = end + 1;
        if (line.size() <= 4 || !line.starts_with("data:"))
            continue;
        std::string_view payload = trimBytes(line.substr(5), " ");
        if (!payload.empty() && payload != "[DONE]")
            take(payload);
    }
}

JsonRpcReply JsonRpcBodyReader::finish() {
    if (body_.empty())
        return {};
    if (!reply_ && opensAsJson() && take(body_))
        return std::move(*reply_);
    scanLines(true);
    // A JSON body after blank lines.
    if (!reply_ && !opensAsJson())
        take(body_);
    if (reply_)
        return std::move(*reply_);
    JsonRpcReply none;
    if (unreadable_)
        none.kind = JsonRpcReply::Kind::Unreadable;
    return none;
}

JsonRpcReply parseSseForResponse(std::string_view body, uint64_t id) {
    JsonRpcBodyReader reader(id, {});
    reader.append(body);
    return reader.finish();
}

} // namespace vesk
