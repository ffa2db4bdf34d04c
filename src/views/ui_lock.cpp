/*
 * Implements the terminal-byte lock: lock and try_lock record the owning thread after taking the
 * state, write queues bytes while that thread holds it, and unlock clears the owner and hands the
 * queued bytes to the sink once the state is released.
 */
#include "views/ui_lock.h"

namespace vesk {

void UiLock::lock() ACQUIRE() {
    state_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool UiLock::try_lock() TRY_ACQUIRE(true) {
    if (!state_.try_lock())
        return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void UiLock::unlock() RELEASE() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    if (queued_.empty()) {
        state_.unlock();
        return;
    }
    std::string bytes;
    bytes.swap(queued_);
    // The write turn is taken while the state is still held, so bytes queued by a later holder
    // cannot reach the sink before these.
    std::unique_lock turn(writeTurn_);
    state_.unlock();
    if (sink_)
        sink_(bytes);
}

void UiLock::write(std::string_view bytes) {
    if (bytes.empty())
        return;
    if (heldByThisThread()) {
        queued_.append(bytes);
        return;
    }
    std::lock_guard turn(writeTurn_);
    if (sink_)
        sink_(bytes);
}

} // namespace vesk
