#include "platform/http_client.h"

#include <cerrno>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace vesk {

HttpTimeouts& httpTimeouts() {
    static HttpTimeouts timeouts;
    return timeouts;
}

namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Exchange {
    HttpResponseHandler* handler = nullptr;
    CURL* easy = nullptr;
    bool headDelivered = false;
    bool compressed = false;
    bool stoppedByHandler = false;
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

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        ex->compressed = false; // a new response head (after a 1xx)
        return line.size();
    }
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200)
            return line.size(); // an interim response; the real head follows
        ex->headDelivered = true;
        if (!ex->handler->onResponseHead(static_cast<int>(status), ex->compressed)) {
            ex->stoppedByHandler = true;
            return 0;
        }
        return line.size();
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        equalsIgnoreCase(trimSpaces(line.substr(0, colon)), "content-encoding")) {
        std::string_view value = trimSpaces(line.substr(colon + 1));
        if (!value.empty() && !equalsIgnoreCase(value, "identity"))
            ex->compressed = true;
    }
    return line.size();
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t n = size * count;
    if (!ex->handler->onBody(std::string_view(data, n))) {
        ex->stoppedByHandler = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->handler->shouldStop()) {
        ex->stoppedByHandler = true;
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

bool httpUrlParses(std::string_view url) {
    initCurlOnce();
    CURLU* u = curl_url();
    if (!u)
        return false;
    std::string text(url);
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), 0);
    bool ok = rc == CURLUE_OK;
    if (ok) {
        char* scheme = nullptr;
        ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
             (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
        curl_free(scheme);
    }
    curl_url_cleanup(u);
    return ok;
}

HttpOutcome httpPost(const HttpPostRequest& request, HttpResponseHandler& handler) {
    initCurlOnce();
    HttpOutcome outcome;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        outcome.error = Error::OutOfMemory;
        return outcome;
    }

    // Header lines are built as owned strings of whatever length, so long keys are sent whole.
    curl_slist* raw = nullptr;
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(raw, line.c_str());
        if (next)
            raw = next;
        return next != nullptr;
    };
    bool headersOk = add("Content-Type: application/json") && add("Accept-Encoding: identity") &&
                     add("Connection: close") && add("Expect:");
    for (const HttpHeader& h : request.headers) {
        // A header line must not carry line breaks, whatever a key or configuration holds.
        if (h.value.find_first_of("\r\n") != std::string::npos ||
            h.name.find_first_of("\r\n:") != std::string::npos) {
            headersOk = false;
            break;
        }
        // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
        headersOk = headersOk && add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(raw);
    if (!headersOk) {
        outcome.error = Error::InvalidValue;
        return outcome;
    }

    Exchange ex;
    ex.handler = &handler;
    ex.easy = easy.get();
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyBytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    if (request.connectTimeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));

    curl_multi_add_handle(multi.get(), h);
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (finished || ex.stoppedByHandler)
            break;
        if (handler.shouldStop()) {
            ex.stoppedByHandler = true;
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    curl_off_t uploaded = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    curl_multi_remove_handle(multi.get(), h);

    outcome.status = ex.headDelivered ? static_cast<int>(status) : 0;
    if (ex.stoppedByHandler) {
        outcome.end = HttpOutcome::End::Stopped;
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

} // namespace vesk
