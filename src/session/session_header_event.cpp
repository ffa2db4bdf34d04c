#include "session/session_header_event.h"

#include "agent/agent.h"
#include "base/json/json_writer.h"
#include "session/session_store.h"

namespace vesk {

std::string formatSessionHeaderEvent(const SessionStore& store) {
    // Both values are escaped: a header read from a hand-edited file can hold any text, and a
    // quote or control byte must not break the client's line.
    std::string line = "{\"type\":\"session\",\"id\":";
    writeJsonString(line, store.id(), kEventJson);
    line += ",\"cwd\":";
    writeJsonString(line, store.cwd(), kEventJson);
    line += "}\n";
    return line;
}

void emitSessionHeaderEvent(const SessionStore& store, Agent& agent) {
    // One write of the whole line, under the standard-output lock like every other line there: in
    // the RPC mode the reader thread writes its own replies meanwhile.
    (void)writeAgentOutput(agent, formatSessionHeaderEvent(store));
}

} // namespace vesk
