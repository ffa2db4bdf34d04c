/*
 * Asks each listener in turn, skipping empty ones, and returns the first text any listener gives.
 */
#include "agent/hook_listener.h"

namespace vesk {

std::optional<std::string> HookListenerList::run(const HookInvocation& invocation) const {
    for (const auto& listener : listeners) {
        if (!listener)
            continue;
        if (auto text = listener(invocation))
            return text;
    }
    return std::nullopt;
}

} // namespace vesk
