// The line that tells a JSON or RPC client which session the events belong to.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vesk {

class SessionStore;
struct Agent;

// {"type":"session","id":"<id>","cwd":"<cwd>"} and a line feed.
std::string formatSessionHeaderEvent(const SessionStore& store);
// Writes the line whole through the agent's output, where a failure is recorded as every other
// line's is.
void emitSessionHeaderEvent(const SessionStore& store, Agent& agent);

} // namespace vesk
