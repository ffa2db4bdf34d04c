#include "agent/hook_listener.h"

#include <atomic>

namespace vesk {

namespace {
std::atomic<const HookListenerList*> gHookListeners{nullptr};
}

std::optional<std::string> HookListenerList::run(const HookInvocation& invocation) const {
    for (const auto& listener : listeners) {
        if (!listener)
            continue;
        if (auto text = listener(invocation))
            return text;
    }
    return std::nullopt;
}

const HookListenerList* hookListeners() {
    return gHookListeners.load(std::memory_order_acquire);
}

void setHookListeners(const HookListenerList* list) {
    gHookListeners.store(list, std::memory_order_release);
}

} // namespace vesk
