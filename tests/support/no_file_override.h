// A file that cannot be read, for root too: root reads a file of mode 000 through the two
// capabilities that override file permissions. While a NoFileOverride lives, the calling thread
// has neither in effect (they stay permitted, so the end of its life takes them back), and the
// file's mode applies to it as to any other user.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vesk::test {

class NoFileOverride {
public:
    NoFileOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        set_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~NoFileOverride() {
        if (set_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    NoFileOverride(const NoFileOverride&) = delete;
    NoFileOverride& operator=(const NoFileOverride&) = delete;

    // Whether a file of mode 000 is now unreadable to this thread.
    bool set() const { return set_ || ::geteuid() != 0; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool set_ = false;
};

} // namespace vesk::test
