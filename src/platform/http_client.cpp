#include "platform/http_client.h"

#include <cerrno>
#include <curl/curl.h>
#include <dlfcn.h>
#include <expected>
#include <memory>
#include <new>
#include <optional>

namespace vesk {

namespace {

// libcurl brings some thirty libraries with it (TLS, HTTP/2, Kerberos, LDAP, SSH, ...) whose
// loading and relocation cost more than all the rest of start-up. Most runs never send a request
// (--help, --version, the listings, the mcp verbs), so the library is opened on the first request
// instead of by the dynamic loader. The header still gives the types and constants.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// The libcurl functions this client calls, resolved once.
struct CurlApi {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_multi_init) multiInit = nullptr;
    decltype(&curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&curl_multi_perform) multiPerform = nullptr;
    decltype(&curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&curl_multi_poll) multiPoll = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_set) urlSet = nullptr;
    decltype(&curl_url_get) urlGet = nullptr;
    decltype(&curl_url_cleanup) urlCleanup = nullptr;
    decltype(&curl_free) free = nullptr;
};

// Opens the library and resolves every function, or says why not, naming the library. The handle
// is never closed: the library stays for the life of the process once it served a request.
std::expected<CurlApi, std::string> loadCurlApi(const char* soname) {
    std::string name(soname);
    void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = ::dlerror();
        std::string_view reason = why ? why : "not found";
        // dlerror() usually starts with the name itself; say it once.
        if (reason.starts_with(name + ": "))
            reason.remove_prefix(name.size() + 2);
        return std::unexpected("cannot load " + name + " (" + std::string(reason) +
                               "); it is needed to reach model providers");
    }
    CurlApi api;
    std::string missing;
    auto resolve = [&](auto& slot, const char* symbol) {
        if (!missing.empty())
            return;
        void* address = ::dlsym(lib, symbol);
        if (!address) {
            missing = symbol;
            return;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    resolve(api.globalInit, "curl_global_init");
    resolve(api.easyInit, "curl_easy_init");
    resolve(api.easyCleanup, "curl_easy_cleanup");
    resolve(api.easySetopt, "curl_easy_setopt");
    resolve(api.easyGetinfo, "curl_easy_getinfo");
    resolve(api.multiInit, "curl_multi_init");
    resolve(api.multiCleanup, "curl_multi_cleanup");
    resolve(api.multiAddHandle, "curl_multi_add_handle");
    resolve(api.multiRemoveHandle, "curl_multi_remove_handle");
    resolve(api.multiPerform, "curl_multi_perform");
    resolve(api.multiInfoRead, "curl_multi_info_read");
    resolve(api.multiPoll, "curl_multi_poll");
    resolve(api.slistAppend, "curl_slist_append");
    resolve(api.slistFreeAll, "curl_slist_free_all");
    resolve(api.url, "curl_url");
    resolve(api.urlSet, "curl_url_set");
    resolve(api.urlGet, "curl_url_get");
    resolve(api.urlCleanup, "curl_url_cleanup");
    resolve(api.free, "curl_free");
    if (!missing.empty()) {
        ::dlclose(lib);
        return std::unexpected("cannot use " + name + ": it has no " + missing +
                               " (libcurl 7.66 or newer is needed)");
    }
    return api;
}

struct LoadedCurl {
    std::optional<CurlApi> api; // none: see error
    std::string error;
};

// Loaded and initialised on first use; the function-local static makes concurrent first requests
// wait for the one load.
const LoadedCurl& loadedCurl() {
    static const LoadedCurl loaded = [] {
        LoadedCurl result;
        auto api = loadCurlApi(kCurlLibrary);
        if (!api) {
            result.error = std::move(api.error());
            return result;
        }
        if (api->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            result.error = std::string("cannot use ") + kCurlLibrary + ": it failed to initialise";
            return result;
        }
        result.api = *api;
        return result;
    }();
    return loaded;
}

const CurlApi* curlApi() {
    const LoadedCurl& loaded = loadedCurl();
    return loaded.api ? &*loaded.api : nullptr;
}

struct EasyDeleter {
    const CurlApi* api;
    void operator()(CURL* h) const { api->easyCleanup(h); }
};
struct MultiDeleter {
    const CurlApi* api;
    void operator()(CURLM* m) const { api->multiCleanup(m); }
};
struct SlistDeleter {
    const CurlApi* api;
    void operator()(curl_slist* l) const { api->slistFreeAll(l); }
};

struct Exchange {
    const CurlApi* api = nullptr;
    HttpResponseHandler* handler = nullptr;
    CURL* easy = nullptr;
    bool headDelivered = false;
    bool compressed = false;
    bool stoppedByHandler = false;
    std::optional<Error> callbackFailure; // a handler call threw; the exchange ended there
};

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Called in a callback's catch block: the exchange ends with the exception's error instead of
// letting it unwind through libcurl's C frames.
void failFromCallback(Exchange& ex) noexcept {
    Error error = Error::Unexpected;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        error = Error::OutOfMemory;
    } catch (...) {
    }
    if (!ex.callbackFailure)
        ex.callbackFailure = error;
}

size_t readHeaderLine(Exchange& ex, std::string_view line) {
    if (line.starts_with("HTTP/")) {
        ex.compressed = false; // a new response head (after a 1xx)
        return line.size();
    }
    // libcurl ends the head at the first line that begins with CR or LF, a bare CR followed by
    // more text included, and hands over what follows as body.
    if (line.starts_with('\r') || line.starts_with('\n')) {
        long status = 0;
        ex.api->easyGetinfo(ex.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200)
            return line.size(); // an interim response; the real head follows
        ex.headDelivered = true;
        if (!ex.handler->onResponseHead(static_cast<int>(status), ex.compressed)) {
            ex.stoppedByHandler = true;
            return 0;
        }
        return line.size();
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos)
        ex.handler->onHeader(trimSpaces(line.substr(0, colon)),
                              trimSpaces(line.substr(colon + 1)));
    if (colon != std::string_view::npos &&
        equalsIgnoreCase(trimSpaces(line.substr(0, colon)), "content-encoding")) {
        std::string_view value = trimSpaces(line.substr(colon + 1));
        if (!value.empty() && !equalsIgnoreCase(value, "identity"))
            ex.compressed = true;
    }
    return line.size();
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) noexcept {
    auto* ex = static_cast<Exchange*>(user);
    try {
        return readHeaderLine(*ex, std::string_view(data, size * count));
    } catch (...) {
        failFromCallback(*ex);
        return 0;
    }
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* user) noexcept {
    auto* ex = static_cast<Exchange*>(user);
    size_t n = size * count;
    // libcurl takes some heads no server sends for final although their status is below 200
    // ("HTTP/21.0 200" reads as HTTP/2 with status 1): a body with no head is a broken answer.
    if (!ex->headDelivered) {
        if (!ex->callbackFailure)
            ex->callbackFailure = Error::Corrupt;
        return CURL_WRITEFUNC_ERROR;
    }
    try {
        if (!ex->handler->onBody(std::string_view(data, n))) {
            ex->stoppedByHandler = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        failFromCallback(*ex);
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto* ex = static_cast<Exchange*>(user);
    try {
        if (ex->handler->shouldStop()) {
            ex->stoppedByHandler = true;
            return 1;
        }
    } catch (...) {
        failFromCallback(*ex);
        return 1;
    }
    return 0;
}

// The handshake or the certificate failed: nothing reached the server.
bool isTlsSetupFailure(CURLcode code) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
        return true;
    default:
        return false;
    }
}

Error errorFromCurl(CURLcode code, long osErrno) {
    if (isTlsSetupFailure(code))
        return Error::TlsFailed;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Error::UnknownHostName;
    case CURLE_COULDNT_CONNECT:
        switch (osErrno) {
        case ENETUNREACH:
            return Error::NetworkUnreachable;
        case EHOSTUNREACH:
            return Error::HostUnreachable;
        case ETIMEDOUT:
            return Error::ConnectionTimedOut;
        case ENETDOWN:
            return Error::NetworkDown;
        default:
            return Error::ConnectionRefused;
        }
    case CURLE_OPERATION_TIMEDOUT:
        return Error::ConnectionTimedOut;
    case CURLE_SSL_SHUTDOWN_FAILED:
        return Error::TlsFailed;
    case CURLE_SEND_ERROR:
        return osErrno == ECONNRESET ? Error::ConnectionResetByPeer : Error::BrokenPipe;
    case CURLE_RECV_ERROR:
        return Error::ConnectionResetByPeer;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return Error::EndOfStream;
    case CURLE_OUT_OF_MEMORY:
        return Error::OutOfMemory;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Error::InvalidUri;
    case CURLE_WEIRD_SERVER_REPLY:
        return Error::Corrupt;
    default:
        return Error::ReadFailed;
    }
}

bool isConnectFailure(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return true;
    default:
        return isTlsSetupFailure(code);
    }
}

} // namespace

std::optional<std::string> httpClientUnavailable() {
    const LoadedCurl& loaded = loadedCurl();
    if (loaded.api)
        return std::nullopt;
    return loaded.error;
}

std::optional<std::string> httpLibraryProblem(const char* soname) {
    auto api = loadCurlApi(soname);
    if (api)
        return std::nullopt;
    return api.error();
}

bool httpUrlParses(std::string_view url) {
    const CurlApi* api = curlApi();
    if (!api)
        return false;
    CURLU* u = api->url();
    if (!u)
        return false;
    std::string text(url);
    CURLUcode rc = api->urlSet(u, CURLUPART_URL, text.c_str(), 0);
    bool ok = rc == CURLUE_OK;
    if (ok) {
        char* scheme = nullptr;
        ok = api->urlGet(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
             (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
        api->free(scheme);
    }
    api->urlCleanup(u);
    return ok;
}

std::optional<std::string> httpUrlHostAndPort(std::string_view url) {
    const CurlApi* api = curlApi();
    if (!api)
        return std::nullopt;
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(api->url(), api->urlCleanup);
    if (!u)
        return std::nullopt;
    const std::string text(url);
    if (api->urlSet(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [api, &u](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* value = nullptr;
        if (api->urlGet(u.get(), which, &value, flags) != CURLUE_OK || !value)
            return std::nullopt;
        std::string out(value);
        api->free(value);
        return out;
    };
    std::optional<std::string> host = part(CURLUPART_HOST, 0);
    std::optional<std::string> port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || !port)
        return std::nullopt;
    return *host + ":" + *port;
}

namespace {

using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The client's own headers and the request's, or none when a line could not be built: a name or
// value holding a line break, or no memory for the list.
std::optional<HeaderList> buildHeaderList(const CurlApi& api, const HttpPostRequest& request) {
    // Header lines are built as owned strings of whatever length, so long keys are sent whole.
    HeaderList list(nullptr, SlistDeleter{&api});
    auto add = [&](const std::string& line) {
        curl_slist* next = api.slistAppend(list.get(), line.c_str());
        if (!next)
            return false;
        (void)list.release();
        list.reset(next);
        return true;
    };
    if (!add("Content-Type: application/json") || !add("Accept-Encoding: identity") ||
        !add("Connection: close") || !add("Expect:"))
        return std::nullopt;
    for (const HttpHeader& h : request.headers) {
        // A header line must not carry line breaks, whatever a key or configuration holds.
        if (h.value.find_first_of("\r\n") != std::string::npos ||
            h.name.find_first_of("\r\n:") != std::string::npos)
            return std::nullopt;
        // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
        if (!add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
            return std::nullopt;
    }
    return list;
}

void configureTransfer(const CurlApi& api, CURL* h, const HttpPostRequest& request,
                       curl_slist* headers, Exchange& ex) {
    api.easySetopt(h, CURLOPT_URL, request.url.c_str());
    api.easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easySetopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    api.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    api.easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    api.easySetopt(h, CURLOPT_FORBID_REUSE, 1L);
    api.easySetopt(h, CURLOPT_FRESH_CONNECT, 1L);
    api.easySetopt(h, CURLOPT_POST, 1L);
    api.easySetopt(h, CURLOPT_POSTFIELDS, request.body.data());
    api.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    api.easySetopt(h, CURLOPT_HTTPHEADER, headers);
    api.easySetopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
    api.easySetopt(h, CURLOPT_HEADERDATA, &ex);
    api.easySetopt(h, CURLOPT_WRITEFUNCTION, onBodyBytes);
    api.easySetopt(h, CURLOPT_WRITEDATA, &ex);
    api.easySetopt(h, CURLOPT_NOPROGRESS, 0L);
    api.easySetopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    api.easySetopt(h, CURLOPT_XFERINFODATA, &ex);
    api.easySetopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    api.easySetopt(h, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    if (request.connectTimeoutMs > 0)
        api.easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
}

// Drives the transfer on the calling thread until it ends or the handler ends it, asking the
// handler between waits so that even a read blocked on a silent server ends. Returns libcurl's
// result of a transfer that ended by itself.
CURLcode runTransfer(const CurlApi& api, CURLM* multi, CURL* h, Exchange& ex) {
    api.multiAddHandle(multi, h);
    CURLcode result = CURLE_OK;
    while (true) {
        int running = 0;
        api.multiPerform(multi, &running);
        int left = 0;
        bool finished = false;
        while (CURLMsg* msg = api.multiInfoRead(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (finished || ex.stoppedByHandler || ex.callbackFailure)
            break;
        try {
            if (ex.handler->shouldStop()) {
                ex.stoppedByHandler = true;
                break;
            }
        } catch (...) {
            failFromCallback(ex);
            break;
        }
        api.multiPoll(multi, nullptr, 0, 50, nullptr);
    }
    return result;
}

// How the exchange ended, and for a failure, the step it stopped in.
HttpOutcome judgeTransfer(const CurlApi& api, CURL* h, const Exchange& ex, CURLcode result,
                          const HttpPostRequest& request) {
    HttpOutcome outcome;
    long status = 0;
    api.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
    long osErrno = 0;
    api.easyGetinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    curl_off_t uploaded = 0;
    api.easyGetinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);

    outcome.status = ex.headDelivered ? static_cast<int>(status) : 0;
    if (ex.callbackFailure) {
        outcome.end = HttpOutcome::End::Failed;
        outcome.error = *ex.callbackFailure;
        outcome.phase = ex.headDelivered ? HttpPhase::Body : HttpPhase::ResponseHead;
        return outcome;
    }
    if (ex.stoppedByHandler) {
        outcome.end = HttpOutcome::End::Stopped;
        return outcome;
    }
    // A connection closed inside the response head ends the transfer without an error, but no
    // answer arrived: it is not an empty body.
    if (result == CURLE_OK && !ex.headDelivered) {
        outcome.end = HttpOutcome::End::Failed;
        outcome.error = Error::EndOfStream;
        outcome.phase = HttpPhase::ResponseHead;
        return outcome;
    }
    if (result == CURLE_OK) {
        outcome.end = HttpOutcome::End::BodyComplete;
        return outcome;
    }
    outcome.end = HttpOutcome::End::Failed;
    outcome.error = errorFromCurl(result, osErrno);
    if (ex.headDelivered)
        outcome.phase = HttpPhase::Body;
    else if (isConnectFailure(result))
        outcome.phase = HttpPhase::Connect;
    else if (result == CURLE_OPERATION_TIMEDOUT && uploaded == 0)
        outcome.phase = HttpPhase::Connect;
    else if (uploaded < static_cast<curl_off_t>(request.body.size()))
        outcome.phase = HttpPhase::Send;
    else
        outcome.phase = HttpPhase::ResponseHead;
    return outcome;
}

} // namespace

HttpOutcome httpPost(const HttpPostRequest& request, HttpResponseHandler& handler) {
    HttpOutcome outcome;
    const CurlApi* api = curlApi();
    if (!api) {
        outcome.error = Error::NotFound;
        outcome.detail = loadedCurl().error;
        return outcome;
    }
    std::unique_ptr<CURL, EasyDeleter> easy(api->easyInit(), EasyDeleter{api});
    std::unique_ptr<CURLM, MultiDeleter> multi(api->multiInit(), MultiDeleter{api});
    if (!easy || !multi) {
        outcome.error = Error::OutOfMemory;
        return outcome;
    }
    std::optional<HeaderList> headers = buildHeaderList(*api, request);
    if (!headers) {
        outcome.error = Error::InvalidValue;
        return outcome;
    }
    Exchange ex;
    ex.api = api;
    ex.handler = &handler;
    ex.easy = easy.get();
    configureTransfer(*api, easy.get(), request, headers->get(), ex);
    CURLcode result = runTransfer(*api, multi.get(), easy.get(), ex);
    outcome = judgeTransfer(*api, easy.get(), ex, result, request);
    api->multiRemoveHandle(multi.get(), easy.get());
    return outcome;
}

} // namespace vesk
