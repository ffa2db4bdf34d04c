#include "session/session_header_event.h"

#include "base/json/json_writer.h"
#include "platform/stdio.h"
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

void emitSessionHeaderEvent(const SessionStore& store,
                            const std::function<bool(std::string_view)>& output) {
    std::string line = formatSessionHeaderEvent(store);
    // Under the standard-output lock like every other line there: in the RPC mode the reader
    // thread writes its own replies meanwhile.
    std::lock_guard lock(stdoutMutex());
    if (output)
        (void)output(line);
    else
        (void)writeStdout(line);
}

} // namespace vesk
