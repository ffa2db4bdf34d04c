#include "providers/request_errors.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace vesk {
namespace {

TEST(RequestErrors, StatusTextAndDiagnosticLines) {
    struct Case {
        int status;
        std::string body;
        std::string errorText;
        std::string diagnostic;
    };
    const Case cases[] = {
        {503, "", "HTTP 503", "error: HTTP 503\n"},
        {400, R"({"error":"bad"})", R"(400: {"error":"bad"})",
         "error: HTTP 400\n{\"error\":\"bad\"}\n"},
        {502, std::string(70, 'a') + std::string(30, '\0'), "502: <binary 100 bytes>",
         "error: HTTP 502\n<binary 100 bytes>\n"},
        {401, "bad\x01key\x1b[31m\n", "401: badkey[31m\n", "error: HTTP 401\nbadkey[31m\n"},
    };
    for (const Case& c : cases) {
        std::string errorText = "stale";
        EXPECT_EQ(reportStatusError(errorText, c.status, c.body), c.diagnostic) << c.status;
        EXPECT_EQ(errorText, c.errorText) << c.status;
    }
}

TEST(RequestErrors, LongTextBodyIsCutInErrorTextButShownWhole) {
    std::string body(3000, 'x');
    std::string errorText;
    EXPECT_EQ(reportStatusError(errorText, 500, body), "error: HTTP 500\n" + body + "\n");
    EXPECT_EQ(errorText.size(), 2048u);
    EXPECT_EQ(errorText.substr(0, 7), "500: xx");
}

TEST(RequestErrors, ErrorTextIsCutAtTheLimitOnACharacterBoundary) {
    std::string errorText;
    setErrorText(errorText, std::string(3000, 'a'));
    EXPECT_EQ(errorText.size(), kErrorDetailLimit);
    // A two-byte character straddling the limit is dropped whole.
    std::string text(kErrorDetailLimit - 1, 'a');
    setErrorText(errorText, text + "\xC3\xA9tail");
    EXPECT_EQ(errorText, text);
    setErrorText(errorText, "short");
    EXPECT_EQ(errorText, "short");
}

TEST(RequestErrors, MultibyteTextCountsAsText) {
    // A Chinese error is shown as text, so the quota phrases in it can be found.
    std::string body = "{\"error\":\"\xE6\x82\xA8\xE7\x9A\x84\xE9\x85\x8D\xE9\xA2\x9D\xE5\xB7\xB2"
                       "\xE7\x94\xA8\xE5\xB0\xBD\xE3\x80\x82\"}";
    EXPECT_EQ(errorBodyExcerpt(body), body);
    std::string errorText;
    reportStatusError(errorText, 429, body);
    EXPECT_TRUE(isQuotaError(errorText));
    // Bytes that do not form UTF-8 still make a body binary.
    EXPECT_EQ(errorBodyExcerpt(std::string(20, '\xff')), "<binary 20 bytes>");
}

// The excerpt reaches the terminal and the session as text: in a mostly-text body a byte that
// begins no character becomes U+FFFD, and a character the 4096-byte limit cuts is left out whole.
TEST(RequestErrors, ExcerptIsWellFormedUtf8) {
    EXPECT_EQ(errorBodyExcerpt("quota \xff exceeded \xC3"),
              "quota \xEF\xBF\xBD exceeded \xEF\xBF\xBD");
    const std::string text(kErrorBodyLimit - 1, 'a');
    EXPECT_EQ(errorBodyExcerpt(text + "\xC3\xA9 and more"), text);
    EXPECT_EQ(errorBodyExcerpt(text + "b\xC3\xA9"), text + "b");
    std::string errorText;
    EXPECT_EQ(reportStatusError(errorText, 500, text + "\xE9\x85\x8D"),
              "error: HTTP 500\n" + text + "\n");
}

TEST(RequestErrors, QuotaPhrases) {
    EXPECT_TRUE(isQuotaError("Insufficient Balance"));
    EXPECT_TRUE(isQuotaError("You exceeded your current QUOTA"));
    EXPECT_TRUE(isQuotaError("weekly usage limit reached"));
    EXPECT_TRUE(
        isQuotaError("\xE4\xBD\x99\xE9\xA2\x9D\xE4\xB8\x8D\xE8\xB6\xB3")); // balance too low
    EXPECT_TRUE(isQuotaError("\xE8\xAF\xB7\xE5\x85\x85\xE5\x80\xBC"));     // please top up
    EXPECT_FALSE(isQuotaError(""));
    EXPECT_FALSE(isQuotaError("rate limited, slow down"));
    std::string late = std::string(1500, 'a') + "quota" + std::string(3495, 'b');
    EXPECT_FALSE(isQuotaError(late));
    std::string straddling = std::string(1022, 'a') + "quota";
    EXPECT_FALSE(isQuotaError(straddling));
}

TEST(RequestErrors, RetryReasonAndNotice) {
    EXPECT_EQ(cleanRetryReason("  a\r\n\r\nb\x01"
                               "c  "),
              "a bc");
    EXPECT_EQ(cleanRetryReason("\r\n\n"), "");
    EXPECT_EQ(cleanRetryReason(std::string(400, 'z')).size(), 300u);
    EXPECT_EQ(retryReason("transport error", "\n\n"), "transport error");
    EXPECT_EQ(retryReason("retryable status", "429: {\"error\":\"slow\"}\n"),
              "retryable status: 429: {\"error\":\"slow\"}");
    EXPECT_EQ(*formatRetryNotice("transport error", 1),
              "\n[connection lost (transport error) \xE2\x80\x94 retrying 1/2]\n");
    EXPECT_EQ(formatColonPair("a", "b"), "a: b");
    EXPECT_FALSE(formatColonPair(std::string(399, 'a'), "b").has_value());
}

TEST(RequestErrors, StreamEndedTexts) {
    EXPECT_EQ(streamEndedText("EndOfStream"),
              "stream ended without a completion marker: EndOfStream");
    EXPECT_EQ(streamEndedText(std::nullopt).size(), 81u);
    EXPECT_EQ(streamEndedLine(true), "error: SSE stream ended without [DONE]\n");
    EXPECT_EQ(streamEndedLine(false), "error: SSE stream ended without a completion marker\n");
}

} // namespace
} // namespace vesk
