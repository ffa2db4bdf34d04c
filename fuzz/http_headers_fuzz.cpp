// HTTP response heads end to end: a server on 127.0.0.1 answers each request with the input's
// bytes, whatever they are, and the client reads them as it reads every model service and MCP
// server. Whatever the answer:
// - the final head is delivered once, with a status of 200 or more, before any body byte, and a
//   completed body always had its head;
// - each header comes as a name and a value without blanks at either end or a line end, the
//   name without a colon;
// - the head is marked compressed exactly when a header line of the final head named a content
//   encoding other than identity.
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "HTTP head fault: %s\n", what);
    __builtin_trap();
}

bool equalsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// Answers every connection with the current answer, then closes its side and drains the request.
class Server {
public:
    Server() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            fault("cannot listen on 127.0.0.1");
        port_ = ntohs(addr.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void answerWith(std::string_view bytes) {
        std::lock_guard lock(mutex_);
        answer_.assign(bytes);
    }

private:
    void serve() {
        for (;;) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            timeval wait{0, 200'000};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            std::string answer;
            {
                std::lock_guard lock(mutex_);
                answer = answer_;
            }
            size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t n =
                    ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
            ::close(c);
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::string answer_;
};

class Checker : public HttpResponseHandler {
public:
    bool onResponseHead(int status, bool compressed) override {
        if (heads_++ > 0)
            fault("the head was delivered twice");
        if (status < 200)
            fault("an interim head delivered as the final one");
        if (compressed != encodedSinceHead_)
            fault("compressed does not match the head's content encoding");
        return true;
    }
    void onHeader(std::string_view name, std::string_view value) noexcept override {
        if (name.find(':') != std::string_view::npos)
            fault("a header name with a colon");
        for (std::string_view part : {name, value})
            if (!part.empty() && (std::string_view(" \t").find(part.front()) != part.npos ||
                                  std::string_view(" \t\r\n").find(part.back()) != part.npos))
                fault("a header name or value not trimmed");
        if (heads_ == 0 && equalsFolded(name, "content-encoding") && !value.empty() &&
            !equalsFolded(value, "identity"))
            encodedSinceHead_ = true;
    }
    bool onBody(std::string_view) override {
        if (heads_ == 0)
            fault("body bytes before the head");
        return true;
    }
    bool shouldStop() override {
        return std::chrono::steady_clock::now() - started_ > std::chrono::seconds(5);
    }

    int heads() const { return heads_; }

private:
    int heads_ = 0;
    bool encodedSinceHead_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return 0;
    static Server server;
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    // An interim head resets what the final head's headers say: the check only follows answers
    // without one.
    if (answer.find("HTTP/", 1) != std::string_view::npos)
        return 0;
    server.answerWith(answer);
    HttpPostRequest request;
    request.url = server.url();
    request.body = "{}";
    request.connectTimeoutMs = 2000;
    Checker checker;
    const HttpOutcome outcome = httpPost(request, checker);
    if (outcome.end == HttpOutcome::End::BodyComplete && checker.heads() != 1)
        fault("a completed body without its head");
    return 0;
}
