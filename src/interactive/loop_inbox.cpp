/*
 * Hands reports from any thread to the loop: posts append under the lock, take swaps the whole
 * list out in one step, and only post may wake the loop.
 */
#include "interactive/loop_inbox.h"

#include <utility>

namespace vesk {

void LoopInbox::post(InboxItem item) {
    bool wakeLoop = true;
    {
        MutexLock held(lock);
        wakeLoop = !awaitAnimation || item.kind == InboxItem::Kind::JobEnded;
        items.push_back(std::move(item));
    }
    // Outside the lock: the loop never waits on a poster's system call.
    if (wakeLoop)
        wake.post();
}

void LoopInbox::postDelta(InboxItem::Kind kind, std::string_view text) {
    MutexLock held(lock);
    // Only the last item merges, so a delta that follows another kind of item starts a new one and
    // the order holds.
    if (!items.empty() && items.back().kind == kind) {
        items.back().text.append(text);
        return;
    }
    InboxItem& item = items.emplace_back();
    item.kind = kind;
    item.text = text;
}

std::vector<InboxItem> LoopInbox::take() {
    std::vector<InboxItem> taken;
    MutexLock held(lock);
    taken.swap(items);
    return taken;
}

void LoopInbox::setAwaitAnimation(bool await) {
    MutexLock held(lock);
    awaitAnimation = await;
}

} // namespace vesk
