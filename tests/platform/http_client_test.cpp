#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

#include "support/fake_provider.h"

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
    // What a failed connection names: the port the scheme implies when the URL gives none.
    EXPECT_EQ(httpUrlHostAndPort("https://api.example.com/v1/messages"), "api.example.com:443");
    EXPECT_EQ(httpUrlHostAndPort("http://localhost/v1"), "localhost:80");
    EXPECT_EQ(httpUrlHostAndPort("http://user:pw@127.0.0.1:11434/v1"), "127.0.0.1:11434");
    EXPECT_EQ(httpUrlHostAndPort("http://[::1]:8080"), "[::1]:8080");
    EXPECT_EQ(httpUrlHostAndPort("not a url"), std::nullopt);
}

// A handler that throws ends the exchange with the exception's error: nothing unwinds through
// libcurl's C frames (which would end the process), wherever the handler is called from.
TEST(HttpPost, HandlerExceptionsEndTheExchangeAsFailures) {
    enum class Where { Head, Body, Poll };
    struct Throwing : HttpResponseHandler {
        Where where;
        bool badAlloc;
        Throwing(Where w, bool b) : where(w), badAlloc(b) {}
        void fail() {
            if (badAlloc)
                throw std::bad_alloc();
            throw std::runtime_error("handler");
        }
        bool onResponseHead(int, bool) override {
            if (where == Where::Head)
                fail();
            return true;
        }
        bool onBody(std::string_view) override {
            if (where == Where::Body)
                fail();
            return true;
        }
        bool shouldStop() override {
            if (where == Where::Poll)
                fail();
            return false;
        }
    };
    const struct {
        Where where;
        bool badAlloc;
        Error error;
        int status;
    } cases[] = {
        {Where::Head, false, Error::Unexpected, 200},
        {Where::Body, true, Error::OutOfMemory, 200},
        {Where::Poll, false, Error::Unexpected, -1}, // may come before or after the head
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.where));
        test::FakeProvider server;
        test::FakeResponse slow = test::sseResponse({{"data: {}\n\n", 100}});
        server.setScript({slow});
        HttpPostRequest request;
        request.url = server.baseUrl() + "/chat/completions";
        request.body = "{}";
        Throwing handler(c.where, c.badAlloc);
        HttpOutcome outcome = httpPost(request, handler);
        EXPECT_EQ(outcome.end, HttpOutcome::End::Failed);
        EXPECT_EQ(outcome.error, c.error);
        if (c.status >= 0) {
            EXPECT_EQ(outcome.status, c.status);
        }
    }
}

// What a handler sees of an exchange, in order.
struct Recorder : HttpResponseHandler {
    std::string events;
    bool onResponseHead(int status, bool) override {
        events += "head " + std::to_string(status) + ";";
        return true;
    }
    bool onBody(std::string_view) override {
        if (!events.ends_with("body;"))
            events += "body;";
        return true;
    }
    bool shouldStop() override { return false; }
};

HttpOutcome postTo(test::FakeProvider& server, const test::FakeResponse& response,
                   HttpResponseHandler& handler) {
    server.setScript({response});
    HttpPostRequest request;
    request.url = server.baseUrl() + "/chat/completions";
    request.body = "{}";
    return httpPost(request, handler);
}

// A server that closes the connection inside its response head sent no answer: the exchange
// fails at the head, it does not complete with an empty body.
TEST(HttpPost, AHeadCutOffIsAFailureNotAnEmptyBody) {
    for (size_t cut : {size_t{12}, size_t{17}, size_t{40}}) {
        SCOPED_TRACE(cut);
        test::FakeProvider server;
        test::FakeResponse response = test::sseResponse({{"data: {}\n\n", 0}});
        response.cutHeadAt = cut;
        Recorder handler;
        const HttpOutcome outcome = postTo(server, response, handler);
        EXPECT_EQ(outcome.end, HttpOutcome::End::Failed);
        EXPECT_EQ(outcome.phase, HttpPhase::ResponseHead);
        if (cut == 40) // inside the header lines, where the transfer itself reported no error
            EXPECT_EQ(outcome.error, Error::EndOfStream);
        EXPECT_EQ(handler.events, "");
    }
}

// Heads libcurl reads in its own way: the handler still gets the head once, before the first
// body byte, or the exchange fails at the head.
TEST(HttpPost, OddHeadsComeBeforeTheBodyOrFail) {
    test::FakeProvider server;
    test::FakeResponse response;
    response.chunked = false;
    response.chunks = {{"hello", 0}};
    {
        // A line that begins with a bare CR ends the head; what follows is body.
        SCOPED_TRACE("bare CR");
        test::FakeResponse bareCr = response;
        bareCr.headers = {{"X-Before", "1\r\n\rX-After: 2"}};
        Recorder handler;
        const HttpOutcome outcome = postTo(server, bareCr, handler);
        EXPECT_EQ(outcome.end, HttpOutcome::End::BodyComplete);
        EXPECT_EQ(handler.events, "head 200;body;");
    }
    {
        // Read as HTTP/2 with status 1, which libcurl takes as final: no head a handler can use.
        SCOPED_TRACE("status 1");
        test::FakeResponse oddVersion = response;
        oddVersion.statusLine = "HTTP/21.0 200";
        Recorder handler;
        const HttpOutcome outcome = postTo(server, oddVersion, handler);
        EXPECT_EQ(outcome.end, HttpOutcome::End::Failed);
        EXPECT_EQ(outcome.phase, HttpPhase::ResponseHead);
        EXPECT_EQ(outcome.error, Error::Corrupt);
        EXPECT_EQ(handler.events, "");
    }
}

} // namespace
} // namespace vesk
