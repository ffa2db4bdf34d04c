// The line that tells a JSON or RPC client which session the events belong to.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vesk {

class SessionStore;

// {"type":"session","id":"<id>","cwd":"<cwd>"} and a line feed.
std::string formatSessionHeaderEvent(const SessionStore& store);
// Writes the line whole through the output (standard output when empty); failures are ignored.
void emitSessionHeaderEvent(const SessionStore& store,
                            const std::function<bool(std::string_view)>& output = {});

} // namespace vesk
