#include "agent/model_stream.h"

#include "base/json/json_text.h"
#include "platform/files.h"

namespace vesk {

void DebugBodyLog::write(std::string_view body) {
    if (!path_)
        return;
    const uint64_t n = ++written_;
    // The copy holds the whole conversation, so it is private to the user.
    AtomicWriteOptions options;
    options.newFileMode = 0600;
    options.forceMode = 0600;
    (void)writeFileAtomic(*path_ + "." + formatInt(n), body, options);
}

} // namespace vesk
