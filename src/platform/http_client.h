// HTTPS POST with a streamed response, over libcurl: one connection per request (HTTP/1.1, no
// keep-alive, identity encoding, no redirects, http and https only, the system's CA bundle). The
// response arrives through a handler on the calling thread; the handler is also polled often, so
// an abort or a watchdog ends even a read that is blocked on a silent server.
// libcurl is opened at run time, by the first call that needs it, so that start-up does not pay
// for it; a machine without it fails each request with a text that names the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesk {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpPostRequest {
    std::string url;
    // Sent besides the client's own "Content-Type: application/json", "Accept-Encoding: identity"
    // and "Connection: close". Values of any length are sent whole.
    std::vector<HttpHeader> headers;
    std::string_view body;
    int64_t connectTimeoutMs = 0; // 0 or below: no limit of our own
};

class HttpResponseHandler {
public:
    virtual ~HttpResponseHandler() = default;
    // The final status and headers have arrived; `compressed` when the answer names a content
    // encoding other than identity. Return false to end the exchange.
    virtual bool onResponseHead(int status, bool compressed) = 0;
    // One header line of a response head, before onResponseHead; the value is trimmed. Heads of
    // interim (1xx) responses come through here too. Must not throw.
    virtual void onHeader(std::string_view /*name*/, std::string_view /*value*/) noexcept {}
    // A piece of the body, in order. Return false to end the exchange.
    virtual bool onBody(std::string_view chunk) = 0;
    // Asked on the calling thread at least every 50 ms while the exchange runs; true ends it.
    // An exception from any of the three ends the exchange as Failed with its error (OutOfMemory
    // for bad_alloc, else Unexpected); it never unwinds through libcurl.
    virtual bool shouldStop() = 0;
};

// Where a failed exchange stopped.
enum class HttpPhase : uint8_t { Connect, Send, ResponseHead, Body };

struct HttpOutcome {
    enum class End : uint8_t {
        BodyComplete, // the server ended the body normally
        Stopped,      // the handler ended the exchange (a false return or shouldStop)
        Failed,       // see phase and error
    };
    End end = End::Failed;
    HttpPhase phase = HttpPhase::Connect;
    Error error = Error::Unexpected;
    int status = 0;     // 0 until a response head arrived
    std::string detail; // for the user, when the error name alone would mislead
};

HttpOutcome httpPost(const HttpPostRequest& request, HttpResponseHandler& handler);

// Whether libcurl's URL parser accepts the text as an absolute http or https URL (false when
// libcurl cannot be loaded).
bool httpUrlParses(std::string_view url);

// "host:port" of an http or https URL, the port the scheme implies when the URL names none (an
// IPv6 address keeps its brackets); none when the URL does not parse or libcurl cannot be loaded.
std::optional<std::string> httpUrlHostAndPort(std::string_view url);

// Why no request can be sent ("cannot load libcurl.so.4 (...)"), or none when libcurl is ready.
// The first call loads it.
std::optional<std::string> httpClientUnavailable();

// The load check of httpClientUnavailable for a library of another name, without initialising
// it or keeping it as the client's: tests show the failure texts with it.
std::optional<std::string> httpLibraryProblem(const char* soname);

} // namespace vesk
