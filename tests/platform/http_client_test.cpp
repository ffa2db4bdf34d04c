#include "platform/http_client.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// libcurl is opened at run time; a machine without it (or with one too old) must get a text that
// names the library, not a crash or a misleading "bad URL".
TEST(HttpLibraryLoad, FailureTextsNameTheLibrary) {
    struct Case {
        const char* soname;
        const char* expected;
    };
    const Case cases[] = {
        {"libvesk-absent-http.so.4", "cannot load libvesk-absent-http.so.4 ("},
        // Loads, but is not libcurl: the first missing function is named.
        {"libz.so.1", "cannot use libz.so.1: it has no curl_global_init"},
    };
    for (const Case& c : cases) {
        auto problem = httpLibraryProblem(c.soname);
        ASSERT_TRUE(problem.has_value()) << c.soname;
        EXPECT_TRUE(problem->starts_with(c.expected)) << *problem;
    }
}

TEST(HttpLibraryLoad, TheRealLibraryLoadsAndParsesUrls) {
    ASSERT_EQ(httpClientUnavailable(), std::nullopt);
    EXPECT_TRUE(httpUrlParses("https://api.example.com/v1/messages"));
    EXPECT_FALSE(httpUrlParses("ftp://example.com/file"));
    EXPECT_FALSE(httpUrlParses("not a url"));
}

} // namespace
} // namespace vesk
