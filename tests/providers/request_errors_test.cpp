/*
 * Checks the text helpers used when a request fails. statusErrorTexts turns a status and body into
 * three texts: the shown detail, the whole text and the terminal line. errorBodyExcerpt and
 * setErrorText cut and clean bodies on character boundaries, and isQuotaError looks for quota
 * phrases in the whole text. The retry, connect and stream-end helpers build fixed sentences.
 * Every test compares exact strings, so the expected values pin down limits such as 200 bytes for
 * a shown first line, 2048 bytes for the whole text and 300 bytes for a retry reason.
 */
#include "providers/request_errors.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "base/utf8.h"

namespace vesk {
namespace {

// The user sees the service's own message, or the first line of a body that has none; the
// phrase tests read the whole body.
TEST(RequestErrors, StatusTextsShowTheServicesMessage) {
    // Each case pairs a status and body with the expected shown detail and whole text; the
    // terminal line is derived from shown in the loop, so it needs no column of its own.
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string shown;
        std::string whole;
    };
    // The body starts with a newline and spaces and uses CRLF; the shown detail is its first
    // non-blank line without the indentation, while whole keeps every byte.
    const std::string html = "\n  <html><head><title>502 Bad Gateway</title></head>\r\n<body>\n";
    // 300 bytes with no line break: the shown detail keeps the first 200 bytes, the whole text all
    // 300.
    const std::string longLine(300, 'x');
    // The message sits beside type and code members; the case checks that only error.message
    // reaches the shown detail.
    const std::string overflow =
        R"({"error":{"message":"This model's maximum context length is 8192 tokens","type":)"
        R"("invalid_request_error","code":"context_length_exceeded"}})";
    // In these cases a nested error.message beats a top-level message, a newline inside a message
    // becomes a space and JSON without a message is shown raw. A body with 30 NUL bytes in 100
    // counts as binary, and control bytes are removed while the trailing newline stays in whole.
    const Case cases[] = {
        {"empty body", 503, "", "HTTP 503", "HTTP 503"},
        {"messages API", 401,
         R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
         "HTTP 401: invalid x-api-key",
         R"(401: {"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"},
        {"top-level message", 404, R"({"message":"Not Found","code":404})", "HTTP 404: Not Found",
         R"(404: {"message":"Not Found","code":404})"},
        {"error.message before message", 400, R"({"message":"outer","error":{"message":"inner"}})",
         "HTTP 400: inner", R"(400: {"message":"outer","error":{"message":"inner"}})"},
        {"message on two lines", 422, R"({"message":"bad field\nmodel"})",
         "HTTP 422: bad field model", R"(422: {"message":"bad field\nmodel"})"},
        {"JSON without a message", 400, R"({"error":"bad"})", R"(HTTP 400: {"error":"bad"})",
         R"(400: {"error":"bad"})"},
        {"HTML page", 502, html, "HTTP 502: <html><head><title>502 Bad Gateway</title></head>",
         "502: " + html},
        {"long line", 500, longLine, "HTTP 500: " + std::string(200, 'x'), "500: " + longLine},
        {"binary", 502, std::string(70, 'a') + std::string(30, '\0'),
         "HTTP 502: <binary 100 bytes>", "502: <binary 100 bytes>"},
        {"control bytes", 401, "bad\x01key\x1b[31m\n", "HTTP 401: badkey[31m", "401: badkey[31m\n"},
        {"overflow code beside the message", 400, overflow,
         "HTTP 400: This model's maximum context length is 8192 tokens", "400: " + overflow},
    };
    for (const Case& c : cases) {
        // One loop runs every case, so the trace names the case behind any failing expectation.
        SCOPED_TRACE(c.name);
        StatusErrorTexts texts = statusErrorTexts(c.status, c.body);
        EXPECT_EQ(texts.shown, c.shown);
        EXPECT_EQ(texts.whole, c.whole);
        // For every case here the line is "error: ", then shown, then a newline.
        EXPECT_EQ(texts.line, "error: " + c.shown + "\n");
    }
}

TEST(RequestErrors, LongBodiesAreCutOnACharacterBoundary) {
    const std::string body(3000, 'x');
    StatusErrorTexts texts = statusErrorTexts(500, body);
    // A 3000-byte body gives a whole text of exactly 2048 bytes with the "500: " prefix included,
    // which leaves 2043 bytes of body.
    EXPECT_EQ(texts.whole.size(), 2048u);
    EXPECT_EQ(texts.whole.substr(0, 7), "500: xx");
    EXPECT_EQ(texts.shown, "HTTP 500: " + std::string(200, 'x'));
    // A first line cut at 200 bytes drops a character that straddles the cut whole.
    const std::string line = std::string(199, 'a') + "\xC3\xA9rest";
    // 199 single bytes followed by a two-byte sequence put the 200-byte cut inside that character,
    // so only the 199 a's remain.
    EXPECT_EQ(statusErrorTexts(500, line).shown, "HTTP 500: " + std::string(199, 'a'));
    // A long message stays within the detail's limit.
    const std::string message = R"({"error":{"message":")" + std::string(5000, 'm') + R"("}})";
    // The 5000-byte message is longer than kErrorDetailLimit, and shown comes out at exactly that
    // size with its "HTTP 400: " prefix counted.
    EXPECT_EQ(statusErrorTexts(400, message).shown.size(), kErrorDetailLimit);
}

TEST(RequestErrors, ConnectFailureNamesHostAndPort) {
    EXPECT_EQ(connectFailedText("api.example.com:443", Error::ConnectionRefused),
              "cannot connect to api.example.com:443: connection refused");
    EXPECT_EQ(connectFailedText("nope.invalid:443", Error::UnknownHostName),
              "cannot connect to nope.invalid:443: host name not found");
    EXPECT_EQ(connectFailedText("[::1]:8080", Error::ConnectionTimedOut),
              "cannot connect to [::1]:8080: timed out");
    // An error with no phrase of its own falls back to its enumerator's name.
    EXPECT_EQ(connectFailedText("h:1", Error::ReadFailed), "cannot connect to h:1: ReadFailed");
}

TEST(RequestErrors, ErrorTextIsCutAtTheLimitOnACharacterBoundary) {
    std::string errorText;
    setErrorText(errorText, std::string(3000, 'a'));
    // setErrorText writes into the string it is given, cutting 3000 bytes down to
    // kErrorDetailLimit.
    EXPECT_EQ(errorText.size(), kErrorDetailLimit);
    // A two-byte character straddling the limit is dropped whole.
    std::string text(kErrorDetailLimit - 1, 'a');
    setErrorText(errorText, text + "\xC3\xA9tail");
    EXPECT_EQ(errorText, text);
    // A short text replaces the earlier contents rather than being appended to them.
    setErrorText(errorText, "short");
    EXPECT_EQ(errorText, "short");
}

TEST(RequestErrors, MultibyteTextCountsAsText) {
    // A Chinese error is shown as text, so the quota phrases in it can be found.
    std::string body = "{\"error\":\"\xE6\x82\xA8\xE7\x9A\x84\xE9\x85\x8D\xE9\xA2\x9D\xE5\xB7\xB2"
                       "\xE7\x94\xA8\xE5\xB0\xBD\xE3\x80\x82\"}";
    // Every byte of this body belongs to a multibyte sequence, yet the excerpt returns it
    // unchanged instead of a binary placeholder.
    EXPECT_EQ(errorBodyExcerpt(body), body);
    EXPECT_TRUE(isQuotaError(statusErrorTexts(429, body).whole));
    // Bytes that do not form UTF-8 still make a body binary.
    EXPECT_EQ(errorBodyExcerpt(std::string(20, '\xff')), "<binary 20 bytes>");
}

// The excerpt reaches the terminal and the session as text: in a mostly-text body a byte that
// begins no character becomes U+FFFD, and a character the 4096-byte limit cuts is left out whole.
TEST(RequestErrors, ExcerptIsWellFormedUtf8) {
    // A stray 0xFF and a trailing lead byte with no continuation each become the three-byte U+FFFD
    // sequence.
    EXPECT_EQ(errorBodyExcerpt("quota \xff exceeded \xC3"),
              "quota \xEF\xBF\xBD exceeded \xEF\xBF\xBD");
    const std::string text(kErrorBodyLimit - 1, 'a');
    // The two-byte character would end past kErrorBodyLimit, so it is dropped along with
    // everything after it.
    EXPECT_EQ(errorBodyExcerpt(text + "\xC3\xA9 and more"), text);
    // Here the extra "b" fills the limit exactly, so the excerpt stops right after it.
    EXPECT_EQ(errorBodyExcerpt(text + "b\xC3\xA9"), text + "b");
    // A three-byte character cut by the limit still leaves the whole text valid UTF-8.
    EXPECT_TRUE(isValidUtf8(statusErrorTexts(500, text + "\xE9\x85\x8D").whole));
}

TEST(RequestErrors, QuotaPhrases) {
    EXPECT_TRUE(isQuotaError("Insufficient Balance"));
    // Matching ignores case.
    EXPECT_TRUE(isQuotaError("You exceeded your current QUOTA"));
    EXPECT_TRUE(isQuotaError("weekly usage limit reached"));
    EXPECT_TRUE(
        isQuotaError("\xE4\xBD\x99\xE9\xA2\x9D\xE4\xB8\x8D\xE8\xB6\xB3")); // balance too low
    EXPECT_TRUE(isQuotaError("\xE8\xAF\xB7\xE5\x85\x85\xE5\x80\xBC"));     // please top up
    EXPECT_FALSE(isQuotaError(""));
    // A plain rate-limit message is not a quota error.
    EXPECT_FALSE(isQuotaError("rate limited, slow down"));
    // A request above the per-minute token limit; Anthropic's overflow code is not one.
    EXPECT_TRUE(isQuotaError("Request too large for gpt-4o on tokens per min (TPM)"));
    EXPECT_TRUE(isQuotaError("REQUEST TOO LARGE"));
    // This body has the request_too_large type but another message, so it is not a quota error
    // even though it looks like the token-limit phrase.
    EXPECT_FALSE(isQuotaError(
        R"(413: {"type":"error","error":{"type":"request_too_large","message":"Request exceeds the maximum allowed number of bytes."}})"));
    // Neither a phrase at byte 1500 nor one that starts at byte 1022 and runs past byte 1024 is
    // found, so only a leading slice of the text is searched.
    std::string late = std::string(1500, 'a') + "quota" + std::string(3495, 'b');
    EXPECT_FALSE(isQuotaError(late));
    std::string straddling = std::string(1022, 'a') + "quota";
    EXPECT_FALSE(isQuotaError(straddling));
}

TEST(RequestErrors, RetryReasonAndNotice) {
    // Spaces at either end are trimmed, the run of CR/LF becomes one space and the control byte is
    // dropped, which gives "a bc".
    EXPECT_EQ(cleanRetryReason("  a\r\n\r\nb\x01"
                               "c  "),
              "a bc");
    EXPECT_EQ(cleanRetryReason("\r\n\n"), "");
    // Longer reasons are cut to 300 bytes.
    EXPECT_EQ(cleanRetryReason(std::string(400, 'z')).size(), 300u);
    // A detail that cleans to nothing leaves the reason alone, with no colon added.
    EXPECT_EQ(retryReason("transport error", "\n\n"), "transport error");
    EXPECT_EQ(retryReason("retryable status", "429: {\"error\":\"slow\"}\n"),
              "retryable status: 429: {\"error\":\"slow\"}");
    // formatRetryNotice returns an optional; the notice is framed by newlines and counts attempt 1
    // of 2.
    EXPECT_EQ(*formatRetryNotice("transport error", 1),
              "\n[connection lost (transport error) \xE2\x80\x94 retrying 1/2]\n");
    EXPECT_EQ(formatColonPair("a", "b"), "a: b");
    // A 399-byte first part makes formatColonPair return no value.
    EXPECT_FALSE(formatColonPair(std::string(399, 'a'), "b").has_value());
}

TEST(RequestErrors, StreamEndedTexts) {
    EXPECT_EQ(streamEndedText("EndOfStream"),
              "stream ended without a completion marker: EndOfStream");
    // Without a detail the text is a fixed sentence of 81 bytes.
    EXPECT_EQ(streamEndedText(std::nullopt).size(), 81u);
    // The flag picks the [DONE] wording over the completion-marker wording.
    EXPECT_EQ(streamEndedLine(true), "error: SSE stream ended without [DONE]\n");
    EXPECT_EQ(streamEndedLine(false), "error: SSE stream ended without a completion marker\n");
}

} // namespace
} // namespace vesk
