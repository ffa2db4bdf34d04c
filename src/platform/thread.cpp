#include "platform/thread.h"

#include <pthread.h>

namespace vesk {

namespace {
void* threadEntry(void* arg) {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
}
} // namespace

StackThread::StackThread(StackThread&& other) noexcept
    : handle_(other.handle_), started_(other.started_), body_(std::move(other.body_)) {
    other.started_ = false;
}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
    if (this != &other) {
        join();
        handle_ = other.handle_;
        started_ = other.started_;
        body_ = std::move(other.body_);
        other.started_ = false;
    }
    return *this;
}

bool StackThread::start(std::function<void()> body, size_t stackBytes) {
    join();
    body_ = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0)
        return false;
    ::pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    int rc = ::pthread_create(&thread, &attr, threadEntry, body_.get());
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        body_.reset();
        return false;
    }
    static_assert(sizeof(pthread_t) <= sizeof(unsigned long));
    handle_ = static_cast<unsigned long>(thread);
    started_ = true;
    return true;
}

void StackThread::join() {
    if (!started_)
        return;
    ::pthread_join(static_cast<pthread_t>(handle_), nullptr);
    started_ = false;
    body_.reset();
}

} // namespace vesk
