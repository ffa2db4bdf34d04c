// What tests need to know of the sanitizer build they run in.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace vesk::test {

// The ThreadSanitizer build (VESK_SANITIZE=thread, which compiles with -fsanitize=thread) runs
// the program ten to twenty times slower than the others, and work a step of which is bounded by
// the wall clock more than that. A case whose point is a large input takes a smaller one there;
// the cases stay the same.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizerBuild = true;
#elif defined(__has_feature)
inline constexpr bool kThreadSanitizerBuild = __has_feature(thread_sanitizer);
#else
inline constexpr bool kThreadSanitizerBuild = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizerBuild = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

// The sanitizer options of this process as "NAME=value" entries, for the private environment a
// test gives a child: a child of a sanitizer build then reports where this process reports (under
// ThreadSanitizer, into the folder the test's runner checks afterwards; see tsan_run.sh).
inline std::vector<std::string> sanitizerEnv() {
    std::vector<std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    return env;
}

} // namespace vesk::test
