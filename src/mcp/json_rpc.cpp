#include "mcp/json_rpc.h"

#include <cmath>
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

std::string_view trimLine(std::string_view s) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (!s.empty() && ws(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && ws(s.back()))
        s.remove_suffix(1);
    return s;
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
    auto doc = parseJsonDocument(trimmed);
    if (doc.is_discarded() || !doc.is_object())
        return reply;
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
        reply.text = jsonValueText(*result, kMcpResultJson);
        return reply;
    }
    reply.kind = JsonRpcReply::Kind::Neither;
    return reply;
}

JsonRpcReply parseSseForResponse(std::string_view body, uint64_t id) {
    auto usable = [](const JsonRpcReply& r) {
        return r.kind == JsonRpcReply::Kind::Result || r.kind == JsonRpcReply::Kind::Error;
    };
    if (body.empty())
        return {};
    if (body.front() == '{' || body.front() == '[') {
        auto r = parseJsonRpcResponse(body, id);
        if (usable(r))
            return r;
    }
    if (body.find("data:") != std::string_view::npos) {
        std::string_view rest = body;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            std::string_view line = trimLine(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (line.size() <= 4 || !line.starts_with("data:"))
                continue;
            std::string_view payload = trimBytes(line.substr(5), " ");
            if (payload.empty() || payload == "[DONE]")
                continue;
            auto r = parseJsonRpcResponse(payload, id);
            if (usable(r))
                return r;
        }
    }
    auto r = parseJsonRpcResponse(body, id);
    if (usable(r))
        return r;
    return {};
}

} // namespace vesk
