// The fake provider as a program, for clients written in other languages (the RPC client test is
// a Python script): it serves the messages dialect on 127.0.0.1 and is steered by JSON lines on
// standard input, one reply line each on standard output.
//
//   start:     {"port":<port>}
//   {"op":"script","responses":[{"pieces":["Hel","lo"],"pauseMs":0}, {"status":500,"body":"x"}]}
//              the answers to the next requests, in order (the last one repeats) -> {"ok":true};
//              {"toolCall":{"id":"toolu_1","name":"read","argPieces":["{\"pa","th\":1}"]}} answers
//              with one tool call whose arguments stream in those pieces
//   {"op":"requests"} -> {"bodies":[<body>,...]}: every request body received so far
// It ends when standard input ends.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_provider.h"

namespace {

using vesk::test::FakeProvider;
using vesk::test::FakeResponse;

FakeResponse responseFrom(const nlohmann::json& spec) {
    if (spec.contains("status"))
        return vesk::test::errorResponse(spec.value("status", 500), spec.value("body", ""));
    if (auto call = spec.find("toolCall"); call != spec.end() && call->is_object())
        return vesk::test::sseResponse(vesk::test::anthropicToolCallStream(
            call->value("id", ""), call->value("name", ""),
            call->value("argPieces", std::vector<std::string>{})));
    std::vector<std::string> pieces = spec.value("pieces", std::vector<std::string>{});
    auto chunks = vesk::test::anthropicTextStream(pieces, true);
    int pause = spec.value("pauseMs", 0);
    for (auto& chunk : chunks)
        chunk.pauseBeforeMs = pause;
    return vesk::test::sseResponse(std::move(chunks));
}

} // namespace

int main() {
    FakeProvider server;
    std::cout << nlohmann::json{{"port", server.port()}}.dump() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto command = nlohmann::json::parse(line, nullptr, false);
        if (command.is_discarded() || !command.is_object()) {
            std::cout << R"({"error":"bad line"})" << std::endl;
            continue;
        }
        std::string op = command.value("op", "");
        if (op == "script") {
            // Requests already answered keep their places: the new answers serve the next ones.
            std::vector<FakeResponse> script(server.requestCount(),
                                             vesk::test::errorResponse(500, "stale"));
            for (const auto& spec : command.value("responses", nlohmann::json::array()))
                script.push_back(responseFrom(spec));
            server.setScript(std::move(script));
            std::cout << R"({"ok":true})" << std::endl;
        } else if (op == "requests") {
            nlohmann::json bodies = nlohmann::json::array();
            for (const auto& request : server.requests())
                bodies.push_back(request.body);
            std::cout << nlohmann::json{{"bodies", bodies}}.dump(
                             -1, ' ', false, nlohmann::json::error_handler_t::replace)
                      << std::endl;
        } else {
            std::cout << R"({"error":"unknown op"})" << std::endl;
        }
    }
    return 0;
}
