// A write that fails part-way, as on a full disk, for root too: while a FileSizeLimit lives, no
// file of the process can grow past its size (the write fails with EFBIG instead of raising
// SIGXFSZ); the old limit and signal disposition come back when it ends.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace vesk::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previous_(::signal(SIGXFSZ, SIG_IGN)) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0)
            return;
        struct rlimit small = saved_;
        small.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        if (set_)
            ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit is in force.
    bool set() const { return set_; }

private:
    struct rlimit saved_ {};
    void (*previous_)(int);
    bool set_ = false;
};

} // namespace vesk::test
