/*
 * A loopback HTTP server that plays scripted replies to a client under test, plus builders for the
 * streamed bodies those replies carry. The constructor binds a free port and starts an accepting
 * thread. Each connection gets its own worker thread, which reads one request, records it, picks
 * the scripted response by order of arrival, and writes it piece by piece, with the pauses, cuts
 * or held-open connection the response asks for. The requests, the script and the finished count
 * are shared under one mutex, and a condition variable wakes waiters when a request is recorded or
 * a connection ends. The stream builders return lists of chunks, each holding one event or comment
 * line in a given API's wire form, which tests wrap with sseResponse or errorResponse and pass to
 * setScript.
 */
#include "support/fake_provider.h"

#include "support/fake_provider_rules.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::test {

namespace {

// Lowers ASCII letters only, which is enough for header names; every other byte, UTF-8 included,
// passes through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Gives the phrase for the default status line; a status not listed still gets a well-formed line,
// with the phrase Status.
std::string_view reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Writes lowercase hex with no leading zeros, as the size line of a chunked body needs: 300 gives
// "12c".
std::string hex(size_t n) {
    char buf[32];
    snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

} // namespace

// Compares header names without regard to case; with duplicate names the first one received wins,
// and a missing header gives nothing.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    std::string want = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == want)
            return v;
    return std::nullopt;
}

FakeProvider::FakeProvider() {
    // SOCK_CLOEXEC keeps the listening socket out of any program the test process execs.
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, read back by getsockname below, so tests running in
    // parallel never share one.
    addr.sin_port = 0;
    // On failure the server is left with no listening socket and no acceptor thread, so
    // connections to it are refused and the destructor has nothing to join.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 16) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The acceptor starts last, once listenFd_ and port_ are set, because it reads listenFd_ at
    // once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters here. The acceptor stops first, so no worker can be added after the list is
// taken. Each worker sees stop_ within one 20 ms poll in readMore or pause and returns.
FakeProvider::~FakeProvider() {
    stop_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // The list is swapped out under the lock and joined outside it, because a finishing worker
        // still needs mutex_ to count itself.
        workers.swap(workers_);
    }
    for (auto& t : workers)
        t.join();
    if (listenFd_ >= 0)
        close(listenFd_);
}

// This only means something when the constructor bound; the host is always 127.0.0.1.
std::string FakeProvider::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Replaces the whole script; a request that has already looked up its response keeps the one it
// took.
void FakeProvider::setScript(std::vector<FakeResponse> script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

// Returns a copy, so the caller can read it while workers keep appending.
std::vector<RecordedRequest> FakeProvider::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t FakeProvider::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Waits up to timeoutMs for at least count connections to have been served and closed, not merely
// received, and returns false on timeout. The count runs from construction, so a test that waits
// twice passes the running total.
bool FakeProvider::waitFinished(size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return finished_.load() >= count; });
}

void FakeProvider::acceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // Polling in 20 ms slices, rather than blocking in accept, lets the destructor's stop_
        // take effect within that time.
        if (poll(&p, 1, 20) <= 0)
            continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Each connection's thread is kept until the destructor joins it, so the list only grows.
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] {
            serve(fd);
            close(fd);
            {
                std::lock_guard inner(mutex_);
                // The count is raised under the mutex, so a waiter in waitFinished cannot test its
                // predicate between the increment and the notify and then sleep through the
                // wakeup.
                ++finished_;
            }
            changed_.notify_all();
        });
    }
}

// MSG_NOSIGNAL makes a write to a client that hung up fail with an error instead of raising
// SIGPIPE in the test process. A return of 0 counts as failure so the loop cannot spin.
bool FakeProvider::sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Waits ms milliseconds while watching the client. It returns true when the time has passed, and
// false when the client closed, a read failed or the server is stopping. Bytes the client sends
// meanwhile are read and thrown away, so that a hang-up behind them can be seen.
bool FakeProvider::pause(int fd, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return true;
        pollfd p{fd, POLLIN, 0};
        // Polls in slices of at most 20 ms so stop_ is noticed; with 50 ms left it polls 20, 20,
        // then 10.
        if (poll(&p, 1, static_cast<int>(std::min<long>(left, 20))) > 0) {
            char buf[256];
            // The read does not block, and a result of 0 means the client closed its side.
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return false; // the client went away
        }
    }
    return false;
}

// Serves exactly one request per connection and always answers with Connection: close, so a second
// request sent on the same socket is never read.
void FakeProvider::serve(int fd) {
    std::string data;
    char buf[65536];
    size_t headEnd;
    // Appends whatever arrives to data; returns false when the client closed, a read failed or the
    // server is stopping.
    auto readMore = [&]() {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, 20);
            if (r == 0)
                continue;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data.append(buf, static_cast<size_t>(n));
            return true;
        }
        return false;
    };
    // The head ends at the first blank line; bytes after it that are already in data are the start
    // of the body.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!readMore())
            return;
    RecordedRequest req;
    std::string_view head(data.data(), headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    // The request line splits at its first and last space: "POST /v1/messages HTTP/1.1" gives
    // method POST, target /v1/messages and version HTTP/1.1.
    size_t s1 = requestLine.find(' '), s2 = requestLine.rfind(' ');
    req.method = std::string(requestLine.substr(0, s1));
    req.target = std::string(requestLine.substr(s1 + 1, s2 - s1 - 1));
    req.version = std::string(requestLine.substr(s2 + 1));
    size_t contentLength = 0;
    if (lineEnd != std::string_view::npos) {
        std::string_view rest = head.substr(lineEnd + 2);
        while (!rest.empty()) {
            size_t e = rest.find("\r\n");
            std::string_view line = rest.substr(0, e);
            // The last header line has no CRLF of its own, because headEnd stops before it, so a
            // missing CRLF ends the walk.
            rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
            size_t colon = line.find(':');
            // A line with no colon is dropped, not recorded.
            if (colon == std::string_view::npos)
                continue;
            std::string name(line.substr(0, colon));
            std::string_view value = line.substr(colon + 1);
            // Only leading spaces are trimmed; tabs and trailing spaces stay in the recorded
            // value.
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            // Only Content-Length sizes the body. With no such header the body is empty, and any
            // bytes after the head are ignored.
            if (lower(name) == "content-length")
                contentLength = std::stoul(std::string(value));
            req.headers.emplace_back(name, std::string(value));
        }
    }
    // Skips the four bytes of the blank line that ends the head.
    size_t bodyStart = headEnd + 4;
    // Reads until the whole body has arrived; if the client closes first, the request is not
    // recorded and the connection just closes.
    while (data.size() - bodyStart < contentLength)
        if (!readMore())
            return;
    // Bytes past contentLength are left out of the body.
    req.body = data.substr(bodyStart, contentLength);
    // Uses steady-clock milliseconds, so only differences between requests mean anything, such as
    // the gap before a retry.
    req.receivedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();

    std::optional<Refusal> refusal;
    std::optional<std::string> acceptedKey;
    {
        std::lock_guard lock(mutex_);
        // The accepted key is copied under the lock and checked without it, so the check never
        // holds up other connections.
        acceptedKey = acceptedKey_;
    }
    if (acceptedKey)
        refusal = checkServiceKey(req.target, req.headers, *acceptedKey);
    // The rule check runs only in strict mode, and only when no key refusal came first.
    if (!refusal && strict_)
        refusal = checkServiceRules(req.target, req.body);
    FakeResponse response;
    {
        std::lock_guard lock(mutex_);
        // The request's place in arrival order picks its response, and the last entry is reused
        // for every later request: with a two-entry script, the third and later requests all get
        // the second entry. A request takes its place here even when it is refused below.
        size_t n = requests_.size();
        requests_.push_back(std::move(req));
        // With no script every request gets a 500 with the body "no script".
        if (!script_.empty())
            response = script_[std::min(n, script_.size() - 1)];
        else
            response = errorResponse(500, "no script");
    }
    // A refusal replaces the scripted response, yet the request still used up its place in the
    // script.
    if (refusal)
        response = errorResponse(refusal->status, std::move(refusal->body));
    // Wakes waiters so they test again; the count waitFinished waits for rises only when this
    // connection ends.
    changed_.notify_all();
    // Closes without a byte of reply; the worker closes the socket once serve returns.
    if (response.closeBeforeHead)
        return;
    // Never answers. It waits in long pauses until the client gives up or the server stops, which
    // tries out the client's own timeout.
    if (response.silentBeforeHead) {
        while (pause(fd, 1000000)) {
        }
        return;
    }

    // A scripted statusLine is sent as it stands in place of the usual HTTP/1.1 line.
    std::string out = response.statusLine.empty()
                          ? "HTTP/1.1 " + std::to_string(response.status) + " " +
                                std::string(reasonPhrase(response.status)) + "\r\n"
                          : response.statusLine + "\r\n";
    bool hasType = false;
    for (const auto& [k, v] : response.headers) {
        hasType = hasType || lower(k) == "content-type";
        out += k + ": " + v + "\r\n";
    }
    // A default type is added only when the script set none: 200 gets an event stream and any
    // other status gets JSON.
    if (!hasType)
        out += response.status == 200 ? "Content-Type: text/event-stream; charset=utf-8\r\n"
                                      : "Content-Type: application/json\r\n";
    if (response.chunked)
        out += "Transfer-Encoding: chunked\r\n";
    out += "Connection: close\r\n\r\n";
    // Sends only the first cutHeadAt bytes of the head and then closes, so the client sees a head
    // cut off partway.
    if (response.cutHeadAt > 0) {
        (void)sendAll(fd, std::string_view(out).substr(0, response.cutHeadAt));
        return;
    }
    if (!sendAll(fd, out))
        return;
    // Sends one piece of body, framed as a chunk when the response is chunked: "hello" goes out as
    // 5, CRLF, hello, CRLF. An empty piece is skipped, because in chunked framing a zero-size
    // chunk would end the body.
    auto sendPiece = [&](std::string_view bytes) {
        if (bytes.empty())
            return true;
        if (!response.chunked)
            return sendAll(fd, bytes);
        return sendAll(fd, hex(bytes.size()) + "\r\n") && sendAll(fd, bytes) && sendAll(fd, "\r\n");
    };
    for (const FakeChunk& chunk : response.chunks) {
        // A pause ends the reply early if the client left during it.
        if (chunk.pauseBeforeMs > 0 && !pause(fd, chunk.pauseBeforeMs))
            return;
        // Holds this chunk back until sendWhen returns true, checking again every 10 ms, so a test
        // can release chunks in step with what the client does.
        while (chunk.sendWhen && !chunk.sendWhen())
            if (!pause(fd, 10))
                return;
        if (!sendPiece(chunk.bytes))
            return;
    }
    // Stops after the chunks with no chunked terminator, so the body ends abruptly when the socket
    // closes.
    if (response.dropAfterChunks)
        return;
    // Keeps the connection open after the chunks until the client leaves or the server stops. When
    // keepAliveEveryMs is positive it sends keepAliveBytes at that period; otherwise it only
    // waits.
    if (response.holdOpen) {
        while (true) {
            // With no keep-alive period each pause lasts a million milliseconds, so the loop is in
            // effect a wait for the client to leave.
            int every = response.keepAliveEveryMs > 0 ? response.keepAliveEveryMs : 1000000;
            if (!pause(fd, every))
                return;
            if (response.keepAliveEveryMs > 0 && !sendPiece(response.keepAliveBytes))
                return;
        }
    }
    // Sends the zero-size chunk that ends a chunked body.
    if (response.chunked)
        sendAll(fd, "0\r\n\r\n");
    // A half-close sends end-of-stream but leaves the socket readable, so the client sees the body
    // end at once.
    shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes away.
    pause(fd, 200);
}

// Builds one event in which the given API reports a failure mid-stream, with message quoted into
// it; each kind has its own event name and error shape. An ApiKind outside the four listed gives
// an empty chunk.
FakeChunk streamErrorChunk(ApiKind kind, std::string_view message) {
    const std::string quoted = jsonQuote(message);
    switch (kind) {
    case ApiKind::OpenAICompletions:
        return {sseData(R"({"error":{"message":)" + quoted + R"(,"type":"server_error"}})")};
    case ApiKind::AnthropicMessages:
        return {
            sseEvent("error", R"({"type":"error","error":{"type":"overloaded_error","message":)" +
                                  quoted + "}}")};
    case ApiKind::OpenAIResponses:
        return {sseEvent(
            "response.failed",
            R"({"type":"response.failed","response":{"status":"failed","error":{"code":"server_error","message":)" +
                quoted + "}}}")};
    case ApiKind::GoogleGenerativeAI:
        return {sseData(R"({"error":{"code":429,"message":)" + quoted +
                        R"(,"status":"RESOURCE_EXHAUSTED"}})")};
    }
    return {};
}

// Builds an event of one data line; the second line end makes the blank line that ends the event,
// so "{}" with CRLF gives "data: {}", CRLF, CRLF.
std::string sseData(std::string_view json, std::string_view lineEnd) {
    std::string out = "data: ";
    out.append(json).append(lineEnd).append(lineEnd);
    return out;
}

// Works like sseData, with an event line naming the event first.
std::string sseEvent(std::string_view name, std::string_view json, std::string_view lineEnd) {
    std::string out = "event: ";
    out.append(name).append(lineEnd).append("data: ").append(json).append(lineEnd).append(lineEnd);
    return out;
}

std::string jsonQuote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<uint8_t>(c) < 0x20) {
                char esc[8];
                snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
                out += esc;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Builds a chat-completions text reply: a comment line, a role-only chunk, one content chunk per
// piece and, when complete, a finish chunk, a usage chunk and [DONE]. With complete false the
// stream ends after the pieces with no finish reason, as if cut off; other builders start from
// that form and add their own ending. The usage is the same whatever the pieces.
std::vector<FakeChunk> chatCompletionsTextStream(const std::vector<std::string>& pieces,
                                                 bool complete) {
    const std::string common =
        R"("id":"chatcmpl-7","object":"chat.completion.chunk","created":1700000000,"model":"fake-model","system_fingerprint":"fp_1")";
    std::vector<FakeChunk> out;
    // In server-sent events a line that starts with a colon is a comment, which the client has to
    // skip.
    out.push_back({": PROCESSING\n\n"});
    out.push_back({sseData(
        "{" + common +
        R"(,"choices":[{"index":0,"delta":{"role":"assistant","content":""},"logprobs":null,"finish_reason":null}]})")});
    for (const std::string& p : pieces)
        out.push_back({sseData("{" + common + R"(,"choices":[{"index":0,"delta":{"content":)" +
                               jsonQuote(p) + R"(},"logprobs":null,"finish_reason":null}]})")});
    if (!complete)
        return out;
    out.push_back({sseData(
        "{" + common +
        R"(,"choices":[{"index":0,"delta":{},"logprobs":null,"finish_reason":"stop"}]})")});
    // Usage arrives in a chunk of its own after the finish, with an empty choices list.
    out.push_back({sseData(
        "{" + common +
        R"(,"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":5,"total_tokens":17,"prompt_tokens_details":{"cached_tokens":0}}})")});
    // Sends the end marker that closes the stream.
    out.push_back({sseData("[DONE]")});
    return out;
}

// Builds a text reply with one text block at index 0. Element 0 is message_start and element 1 is
// the block start; anthropicRefusalStream and anthropicLoweredCacheReadStream rely on those
// positions, so their order must stay. With complete false the block stays open and no
// message_stop is sent.
std::vector<FakeChunk> anthropicTextStream(const std::vector<std::string>& pieces, bool complete) {
    std::vector<FakeChunk> out;
    out.push_back({sseEvent(
        "message_start",
        R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"fake-model","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":12,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":1}}})")});
    out.push_back({sseEvent(
        "content_block_start",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")});
    // Puts a ping between the block start and the first delta, which the client must pass over.
    out.push_back({sseEvent("ping", R"({"type": "ping"})")});
    for (const std::string& p : pieces)
        out.push_back({sseEvent(
            "content_block_delta",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
                jsonQuote(p) + "}}")});
    if (!complete)
        return out;
    out.push_back({sseEvent("content_block_stop", R"({"type":"content_block_stop","index":0})")});
    out.push_back({sseEvent(
        "message_delta",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":5}})")});
    out.push_back({sseEvent("message_stop", R"({"type":"message_stop"})")});
    return out;
}

std::vector<FakeChunk> responsesTextStream(const std::vector<std::string>& pieces, bool complete) {
    std::vector<FakeChunk> out;
    out.push_back({sseEvent(
        "response.created",
        R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_1","object":"response","status":"in_progress","output":[]}})")});
    out.push_back({sseEvent(
        "response.output_item.added",
        R"({"type":"response.output_item.added","sequence_number":1,"output_index":0,"item":{"id":"msg_1","type":"message","status":"in_progress","content":[],"role":"assistant"}})")});
    // Sequence numbers run in event order: created is 0, the item is 1, the deltas go from 2, and
    // completed takes the next number. With three pieces the deltas are 2, 3 and 4, and completed
    // is 5.
    int seq = 2;
    for (const std::string& p : pieces)
        out.push_back({sseEvent(
            "response.output_text.delta",
            R"({"type":"response.output_text.delta","sequence_number":)" + std::to_string(seq++) +
                R"(,"item_id":"msg_1","output_index":0,"content_index":0,"delta":)" + jsonQuote(p) +
                R"(,"logprobs":[]})")});
    if (!complete)
        return out;
    out.push_back({sseEvent(
        "response.completed",
        R"({"type":"response.completed","sequence_number":)" + std::to_string(seq) +
            R"(,"response":{"id":"resp_1","object":"response","status":"completed","incomplete_details":null,"usage":{"input_tokens":12,"input_tokens_details":{"cached_tokens":0},"output_tokens":5,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":17}}})")});
    return out;
}

// Sends one data event per piece, with CRLF line ends. Piece i reports i + 1 candidate tokens and
// a total of 12 + (i + 1), written below as 13 + i. No pieces gives no events.
std::vector<FakeChunk> googleTextStream(const std::vector<std::string>& pieces, bool complete) {
    std::vector<FakeChunk> out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // last is true only for the final piece of a complete stream, the one piece that carries
        // finishReason STOP.
        bool last = complete && i + 1 == pieces.size();
        std::string chunk = R"({"candidates":[{"content":{"parts":[{"text":)" +
                            jsonQuote(pieces[i]) + R"(}],"role":"model"})";
        if (last)
            chunk += R"(,"finishReason":"STOP")";
        chunk += R"(,"index":0}],"usageMetadata":{"promptTokenCount":12,"candidatesTokenCount":)" +
                 std::to_string(i + 1) + R"(,"totalTokenCount":)" + std::to_string(13 + i) +
                 R"(},"modelVersion":"fake-model","responseId":"r1"})";
        out.push_back({sseData(chunk, "\r\n")});
    }
    return out;
}

// Each call opens with a chunk naming its index, id and name with empty arguments, the first
// call's chunk also carrying the assistant role; one chunk per argument piece follows. later picks
// what those later chunks repeat: EmptyId adds an empty id with the type, EmptyName adds an empty
// name, and any other value adds neither. Every line ends in CRLF, and the stream closes with a
// tool_calls finish carrying usage, then [DONE].
std::vector<FakeChunk> chatCompletionsToolCallsStream(const std::vector<FakeToolCall>& calls,
                                                      ChatCallChunks later) {
    const std::string common =
        R"("id":"chatcmpl-8","object":"chat.completion.chunk","created":1700000001,"model":"fake-model")";
    const std::string repeated =
        later == ChatCallChunks::EmptyId ? R"("id":"","type":"function",)" : std::string();
    const std::string repeatedName =
        later == ChatCallChunks::EmptyName ? R"("name":"",)" : std::string();
    std::vector<FakeChunk> out;
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string index = std::to_string(i);
        out.push_back({sseData(
            "{" + common + R"(,"choices":[{"index":0,"delta":{)" +
                (i == 0 ? R"("role":"assistant","content":null,)" : "") +
                R"("tool_calls":[{"index":)" + index + R"(,"id":)" + jsonQuote(calls[i].id) +
                R"(,"type":"function","function":{"name":)" + jsonQuote(calls[i].name) +
                R"(,"arguments":""}}]},"finish_reason":null}]})",
            "\r\n")});
        // Places a comment line after the first call's opening chunk, in the middle of that call.
        if (i == 0)
            out.push_back({": keep-alive\r\n\r\n"});
        for (const std::string& p : calls[i].argPieces)
            out.push_back({sseData(
                "{" + common + R"(,"choices":[{"index":0,"delta":{"tool_calls":[{"index":)" +
                    index + "," + repeated + R"("function":{)" + repeatedName +
                    R"("arguments":)" + jsonQuote(p) + R"(}}]},"finish_reason":null}]})",
                "\r\n")});
    }
    out.push_back({sseData(
        "{" + common +
            R"(,"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":30,"completion_tokens":9,"total_tokens":39}})",
        "\r\n")});
    out.push_back({sseData("[DONE]", "\r\n")});
    return out;
}

// Wraps chatCompletionsToolCallsStream for a single call.
std::vector<FakeChunk> chatCompletionsToolCallStream(std::string_view id, std::string_view name,
                                                     const std::vector<std::string>& argPieces,
                                                     ChatCallChunks later) {
    return chatCompletionsToolCallsStream({{std::string(id), std::string(name), argPieces}}, later);
}

// Builds reasoning followed by tool calls or a text answer, in two chat-completion forms. The
// OpenRouter form opens with a comment line, sends each reasoning piece in both reasoning and
// reasoning_details, and ends with the finish in one chunk and the usage in another. The other
// form opens with a role chunk with an empty reasoning_content, sends pieces in reasoning_content,
// and ends with finish and usage together. Each call comes whole in one chunk, and text is sent
// only when there are no calls.
std::vector<FakeChunk> chatReasoningStream(ChatReasoningForm form,
                                           const std::vector<std::string>& reasoning,
                                           const std::vector<ChatCall>& calls,
                                           std::string_view text) {
    const bool openRouter = form == ChatReasoningForm::OpenRouter;
    const std::string common =
        openRouter
            ? R"("id":"gen-1700000003-fake","provider":"Google","model":"google/gemini-fake","object":"chat.completion.chunk","created":1700000003)"
            : R"("id":"chatcmpl-9","object":"chat.completion.chunk","created":1700000002,"model":"fake-model","system_fingerprint":"fp_9")";
    const std::string choiceTail = openRouter ? R"(,"native_finish_reason":null,"logprobs":null}]})"
                                              : R"(,"logprobs":null}]})";
    // Builds one chunk and puts usage after the choices list: the tail ends in "}]}", so inserting
    // before its last character gives "}],"usage":{...}}".
    auto chunk = [&](const std::string& delta, std::string_view finish = "null",
                     std::string_view usage = "") {
        std::string tail = choiceTail;
        if (!usage.empty())
            tail.insert(tail.size() - 1, std::string(",\"usage\":") + std::string(usage));
        return FakeChunk{sseData("{" + common + R"(,"choices":[{"index":0,"delta":)" + delta +
                                 R"(,"finish_reason":)" + std::string(finish) + tail)};
    };
    std::vector<FakeChunk> out;
    if (openRouter)
        out.push_back({": OPENROUTER PROCESSING\n\n"});
    else
        out.push_back(chunk(R"({"role":"assistant","content":null,"reasoning_content":""})"));
    for (const std::string& piece : reasoning)
        out.push_back(chunk(
            openRouter ? R"({"role":"assistant","content":"","reasoning":)" + jsonQuote(piece) +
                             R"(,"reasoning_details":[{"type":"reasoning.text","text":)" +
                             jsonQuote(piece) + R"(,"format":"google-gemini-v1","index":0}]})"
                       : R"({"content":null,"reasoning_content":)" + jsonQuote(piece) + "}"));
    out.push_back({": keep-alive\n\n"});
    for (size_t i = 0; i < calls.size(); ++i) {
        std::string delta = R"({"tool_calls":[{"index":)" + std::to_string(i) + R"(,"id":)" +
                            jsonQuote(calls[i].id) + R"(,"type":"function","function":{"name":)" +
                            jsonQuote(calls[i].name) + R"(,"arguments":)" +
                            jsonQuote(calls[i].args) + "}}]";
        // Only the first call carries the encrypted details, at index 1 after the reasoning text's
        // index 0; their data comes from fakeReasoningDetailsData applied to the call's id.
        if (openRouter && i == 0)
            delta += R"(,"reasoning_details":[{"type":"reasoning.encrypted","data":)" +
                     jsonQuote(fakeReasoningDetailsData(calls[i].id)) + R"(,"id":)" +
                     jsonQuote(calls[i].id) + R"(,"format":"google-gemini-v1","index":1}])";
        out.push_back(chunk(delta + "}"));
    }
    if (calls.empty())
        out.push_back(chunk(R"({"content":)" + jsonQuote(text) + "}"));
    // The finish reason is tool_calls when there are calls and stop otherwise; the usage counts
    // are fixed, with 40 + 25 = 65.
    const std::string finish = calls.empty() ? R"("stop")" : R"("tool_calls")";
    const std::string usage =
        R"({"prompt_tokens":40,"completion_tokens":25,"total_tokens":65,"prompt_tokens_details":{"cached_tokens":0},"completion_tokens_details":{"reasoning_tokens":20}})";
    if (openRouter) {
        out.push_back(chunk(R"({"role":"assistant","content":""})", finish));
        out.push_back(chunk(R"({"role":"assistant","content":""})", "null", usage));
    } else {
        out.push_back(chunk(R"({"content":"","reasoning_content":null})", finish, usage));
    }
    out.push_back({sseData("[DONE]")});
    return out;
}

namespace {

// The events of one responses stream, each named in its event line and its "type", and numbered
// in order as the service numbers them; `rest` is the members after those two.
struct ResponsesEvents {
    // Holds the events in the order they were made.
    std::vector<FakeChunk> out;
    // The next sequence number; the first event gets 0.
    int seq = 0;
    // Adds one event. type serves as both the event name and the type member, and rest holds the
    // JSON members that follow, given without a leading comma, such as "delta":"hi".
    void operator()(std::string_view type, const std::string& rest) {
        out.push_back(
            {sseEvent(type, R"({"type":")" + std::string(type) + R"(","sequence_number":)" +
                                std::to_string(seq++) + "," + rest + "}")});
    }
};

} // namespace

// Builds thinking cut short at the output limit: a thought part, then a text part with
// finishReason MAX_TOKENS. The total adds the 12 prompt tokens, the answer tokens and the thought
// tokens, so answerTokens 5 and thoughtTokens 20 give a total of 37.
std::vector<FakeChunk> googleThinkingCutStream(std::string_view thought, std::string_view text,
                                               uint64_t answerTokens, uint64_t thoughtTokens) {
    auto usage = [&](uint64_t answer) {
        return R"(,"usageMetadata":{"promptTokenCount":12)" +
               (answer ? R"(,"candidatesTokenCount":)" + std::to_string(answer) : "") +
               R"(,"totalTokenCount":)" + std::to_string(12 + answer + thoughtTokens) +
               R"(,"promptTokensDetails":[{"modality":"TEXT","tokenCount":12}],"thoughtsTokenCount":)" +
               std::to_string(thoughtTokens) +
               R"(},"modelVersion":"gemini-fake","responseId":"r-cut"})";
    };
    std::vector<FakeChunk> out;
    out.push_back({sseData(R"({"candidates":[{"content":{"parts":[{"text":)" + jsonQuote(thought) +
                               R"(,"thought":true}],"role":"model"},"index":0}])" + usage(0),
                           "\r\n")});
    out.push_back({sseData(R"({"candidates":[{"content":{"parts":[{"text":)" + jsonQuote(text) +
                               R"(}],"role":"model"},"finishReason":"MAX_TOKENS","index":0}])" +
                               usage(answerTokens),
                           "\r\n")});
    return out;
}

// Builds a reasoning item with summary parts, then a message, numbered through ResponsesEvents.
// Each summary part goes through added, its deltas, a text-done event with the joined text, and
// part done; the item's done event then lists every part. With cutAtOutputLimit the stream ends
// after the text deltas with response.incomplete, with no text-done or completed event. For one
// summary part of two deltas, the message item is added at sequence 9.
std::vector<FakeChunk>
responsesReasoningStream(const std::vector<std::vector<std::string>>& summaryParts,
                         const std::vector<std::string>& textPieces, bool cutAtOutputLimit) {
    ResponsesEvents event;
    const std::string created =
        R"("response":{"id":"resp_rs1","object":"response","status":"in_progress","output":[]})";
    event("response.created", created);
    event("response.in_progress", created);
    event("response.output_item.added",
          R"("output_index":0,"item":{"id":"rs_1","type":"reasoning","summary":[]})");
    std::string summary;
    for (size_t i = 0; i < summaryParts.size(); ++i) {
        const std::string at =
            R"("item_id":"rs_1","output_index":0,"summary_index":)" + std::to_string(i);
        std::string whole;
        for (const std::string& d : summaryParts[i])
            whole += d;
        event("response.reasoning_summary_part.added",
              at + R"(,"part":{"type":"summary_text","text":""})");
        for (const std::string& d : summaryParts[i])
            event("response.reasoning_summary_text.delta",
                  at + R"(,"delta":)" + jsonQuote(d) + R"(,"obfuscation":"xK3")");
        event("response.reasoning_summary_text.done", at + R"(,"text":)" + jsonQuote(whole));
        const std::string part = R"({"type":"summary_text","text":)" + jsonQuote(whole) + "}";
        event("response.reasoning_summary_part.done", at + R"(,"part":)" + part);
        // The parts are joined with commas into the array that the item's done event lists.
        summary += (i ? "," : "") + part;
    }
    event("response.output_item.done",
          R"("output_index":0,"item":{"id":"rs_1","type":"reasoning","summary":[)" + summary +
              "]}");
    const std::string at = R"("item_id":"msg_rs1","output_index":1,"content_index":0)";
    event(
        "response.output_item.added",
        R"("output_index":1,"item":{"id":"msg_rs1","type":"message","status":"in_progress","content":[],"role":"assistant"})");
    event("response.content_part.added",
          at + R"(,"part":{"type":"output_text","annotations":[],"logprobs":[],"text":""})");
    std::string text;
    for (const std::string& p : textPieces) {
        text += p;
        event("response.output_text.delta",
              at + R"(,"delta":)" + jsonQuote(p) + R"(,"logprobs":[])");
    }
    if (cutAtOutputLimit) {
        event(
            "response.incomplete",
            R"("response":{"id":"resp_rs1","object":"response","status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"usage":{"input_tokens":12,"input_tokens_details":{"cached_tokens":0},"output_tokens":0,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":12}})");
        // Returns here, before the text-done and completed events, so the message is never closed.
        return std::move(event.out);
    }
    event("response.output_text.done", at + R"(,"text":)" + jsonQuote(text) + R"(,"logprobs":[])");
    event(
        "response.completed",
        R"("response":{"id":"resp_rs1","object":"response","status":"completed","incomplete_details":null,"usage":{"input_tokens":12,"input_tokens_details":{"cached_tokens":0},"output_tokens":40,"output_tokens_details":{"reasoning_tokens":30},"total_tokens":52}})");
    return std::move(event.out);
}

// Builds a stream that never sends [DONE]. Each chunk carries both the message so far and the new
// piece, and the last chunk, with an empty piece, has finish stop. Every chunk's usage counts one
// completion token per piece, so three pieces report 3 completion and 15 total tokens.
std::vector<FakeChunk> chatWithoutDoneStream(const std::vector<std::string>& pieces) {
    std::vector<FakeChunk> out;
    std::string message;
    // message grows with each call, so the chunks must be made in order.
    auto chunk = [&](const std::string& piece, bool last) {
        message += piece;
        const std::string completion = std::to_string(pieces.size());
        return FakeChunk{sseData(
            R"({"id":"pplx-1","model":"sonar","created":1700000005,"usage":{"prompt_tokens":12,"completion_tokens":)" +
                completion + R"(,"total_tokens":)" + std::to_string(12 + pieces.size()) +
                R"(,"search_context_size":"low"},"citations":["https://example.com/a"],"object":"chat.completion","choices":[{"index":0,"finish_reason":)" +
                (last ? R"("stop")" : "null") + R"(,"message":{"role":"assistant","content":)" +
                jsonQuote(message) + R"(},"delta":{"role":"assistant","content":)" +
                jsonQuote(piece) + "}}]}",
            "\r\n")};
    };
    for (const std::string& p : pieces)
        out.push_back(chunk(p, false));
    out.push_back(chunk("", true));
    return out;
}

// Puts every call in one chunk's tool_calls array, with no index or type members, together with
// the tool_calls finish and the usage, so each call's only order is its place in the array.
std::vector<FakeChunk> chatUnindexedCallsStream(const std::vector<ChatCall>& calls) {
    const std::string common =
        R"("id":"cmpl-m1","object":"chat.completion.chunk","created":1700000006,"model":"mistral-large-fake")";
    std::string elements;
    for (const ChatCall& c : calls)
        elements += (elements.empty() ? "" : ",") + std::string(R"({"id":)") + jsonQuote(c.id) +
                    R"(,"function":{"name":)" + jsonQuote(c.name) + R"(,"arguments":)" +
                    jsonQuote(c.args) + "}}";
    std::vector<FakeChunk> out;
    out.push_back({sseData(
        "{" + common +
        R"(,"choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null}]})")});
    out.push_back({sseData(
        "{" + common + R"(,"choices":[{"index":0,"delta":{"tool_calls":[)" + elements +
        R"(]},"finish_reason":"tool_calls","logprobs":null}],"usage":{"prompt_tokens":90,"total_tokens":130,"completion_tokens":40}})")});
    out.push_back({sseData("[DONE]")});
    return out;
}

// Builds an unfinished text stream followed by an event whose field is error rather than data, so
// the message reaches the client in a field the event-stream format gives no meaning.
std::vector<FakeChunk> chatErrorFieldStream(const std::vector<std::string>& textPieces,
                                            std::string_view message) {
    std::vector<FakeChunk> out = chatCompletionsTextStream(textPieces, false);
    out.push_back({"error: {\"error\":{\"code\":500,\"message\":" + jsonQuote(message) +
                   ",\"type\":\"server_error\"}}\n\n"});
    return out;
}

// Builds a chat stream whose tool call has index -1. Every chunk repeats the assistant role and
// has no object member. It sends reasoning, a content preamble, the call with its full arguments,
// then a finish chunk with usage and [DONE].
std::vector<FakeChunk> zaiNegativeIndexCallStream(std::string_view reasoning,
                                                  std::string_view preamble, const ChatCall& call) {
    const std::string common =
        R"("id":"2025080117302112ab34cd56ef7890","created":1754040621,"model":"glm-4.5-flash")";
    auto chunk = [&](const std::string& delta) {
        return FakeChunk{sseData("{" + common +
                                 R"(,"choices":[{"index":0,"delta":{"role":"assistant",)" + delta +
                                 "}}]}")};
    };
    std::vector<FakeChunk> out;
    out.push_back(chunk(R"("reasoning_content":)" + jsonQuote(reasoning)));
    out.push_back(chunk(R"("content":)" + jsonQuote(preamble)));
    out.push_back(chunk(R"("tool_calls":[{"id":)" + jsonQuote(call.id) +
                        R"(,"index":-1,"type":"function","function":{"name":)" +
                        jsonQuote(call.name) + R"(,"arguments":)" + jsonQuote(call.args) + "}}]"));
    out.push_back({sseData(
        "{" + common +
        R"(,"choices":[{"index":0,"finish_reason":"tool_calls","delta":{"role":"assistant","content":""}}],"usage":{"prompt_tokens":210,"completion_tokens":38,"total_tokens":248,"prompt_tokens_details":{"cached_tokens":0}}})")});
    out.push_back({sseData("[DONE]")});
    return out;
}

// Builds a prompt refused before any answer: one event with promptFeedback and no candidates.
// blockReasonMessage appears only for a non-empty message, and safety ratings only when reason is
// SAFETY.
std::vector<FakeChunk> googlePromptBlockedStream(std::string_view reason,
                                                 std::string_view message) {
    std::string feedback = R"({"promptFeedback":{"blockReason":)" + jsonQuote(reason);
    if (!message.empty())
        feedback += R"(,"blockReasonMessage":)" + jsonQuote(message);
    if (reason == "SAFETY")
        feedback +=
            R"(,"safetyRatings":[{"category":"HARM_CATEGORY_SEXUALLY_EXPLICIT","probability":"NEGLIGIBLE"},{"category":"HARM_CATEGORY_HATE_SPEECH","probability":"NEGLIGIBLE"},{"category":"HARM_CATEGORY_HARASSMENT","probability":"NEGLIGIBLE"},{"category":"HARM_CATEGORY_DANGEROUS_CONTENT","probability":"HIGH"}])";
    feedback +=
        R"(},"usageMetadata":{"promptTokenCount":14,"totalTokenCount":14,"promptTokensDetails":[{"modality":"TEXT","tokenCount":14}]},"modelVersion":"gemini-2.0-flash","responseId":"blk-1"})";
    return {{sseData(feedback, "\r\n")}};
}

// Every chunk says finishReason STOP, not just the last one, so a STOP is no sign that the text
// has ended. Piece i reports i + 1 candidate tokens and 9 + i in total.
std::vector<FakeChunk> googleFinishOnEveryChunkStream(const std::vector<std::string>& pieces) {
    std::vector<FakeChunk> out;
    for (size_t i = 0; i < pieces.size(); ++i)
        out.push_back({sseData(
            R"({"candidates":[{"content":{"parts":[{"text":)" + jsonQuote(pieces[i]) +
                R"(}],"role":"model"},"finishReason":"STOP","index":0,"safetyRatings":[{"category":"HARM_CATEGORY_SEXUALLY_EXPLICIT","probability":"NEGLIGIBLE"},{"category":"HARM_CATEGORY_HATE_SPEECH","probability":"NEGLIGIBLE"}]}],"usageMetadata":{"promptTokenCount":8,"candidatesTokenCount":)" +
                std::to_string(i + 1) + R"(,"totalTokenCount":)" + std::to_string(9 + i) + "}}",
            "\r\n")});
    return out;
}

// Builds a single tool_use block at index 0 whose input arrives as partial JSON deltas, ending
// with stop reason tool_use.
std::vector<FakeChunk> anthropicToolCallStream(std::string_view id, std::string_view name,
                                               const std::vector<std::string>& argPieces) {
    std::vector<FakeChunk> out;
    out.push_back({sseEvent(
        "message_start",
        R"({"type":"message_start","message":{"id":"msg_2","type":"message","role":"assistant","model":"fake-model","content":[],"stop_reason":null,"usage":{"input_tokens":30,"output_tokens":1}}})")});
    out.push_back({sseEvent(
        "content_block_start",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":)" +
            jsonQuote(id) + R"(,"name":)" + jsonQuote(name) + R"(,"input":{}}})")});
    out.push_back({sseEvent("ping", R"({"type": "ping"})")});
    for (const std::string& p : argPieces)
        out.push_back({sseEvent(
            "content_block_delta",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":)" +
                jsonQuote(p) + "}}")});
    out.push_back({sseEvent("content_block_stop", R"({"type":"content_block_stop","index":0})")});
    out.push_back({sseEvent(
        "message_delta",
        R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":9}})")});
    out.push_back({sseEvent("message_stop", R"({"type":"message_stop"})")});
    return out;
}

// Builds one function_call item per call, with ids fc_1, fc_2 and so on at output indexes 0, 1 and
// on, each followed by its argument deltas; response.completed comes right after the last delta.
// Sequence numbers run across all calls: two calls of two pieces each use 1 to 6, and completed is
// 7.
std::vector<FakeChunk> responsesToolCallsStream(const std::vector<FakeToolCall>& calls) {
    std::vector<FakeChunk> out;
    out.push_back({sseEvent(
        "response.created",
        R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_2","status":"in_progress","output":[]}})")});
    int seq = 1;
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string item = "fc_" + std::to_string(i + 1);
        const std::string outputIndex = std::to_string(i);
        out.push_back({sseEvent(
            "response.output_item.added",
            R"({"type":"response.output_item.added","sequence_number":)" + std::to_string(seq++) +
                R"(,"output_index":)" + outputIndex + R"(,"item":{"id":")" + item +
                R"(","type":"function_call","status":"in_progress","arguments":"","call_id":)" +
                jsonQuote(calls[i].id) + R"(,"name":)" + jsonQuote(calls[i].name) + "}}")});
        for (const std::string& p : calls[i].argPieces)
            out.push_back({sseEvent(
                "response.function_call_arguments.delta",
                R"({"type":"response.function_call_arguments.delta","sequence_number":)" +
                    std::to_string(seq++) + R"(,"item_id":")" + item + R"(","output_index":)" +
                    outputIndex + R"(,"delta":)" + jsonQuote(p) + "}")});
    }
    out.push_back({sseEvent(
        "response.completed",
        R"({"type":"response.completed","sequence_number":)" + std::to_string(seq) +
            R"(,"response":{"id":"resp_2","status":"completed","incomplete_details":null,"usage":{"input_tokens":30,"output_tokens":9,"total_tokens":39}}})")});
    return out;
}

std::vector<FakeChunk> responsesToolCallStream(std::string_view id, std::string_view name,
                                               const std::vector<std::string>& argPieces) {
    return responsesToolCallsStream({{std::string(id), std::string(name), argPieces}});
}

// The pieces are joined and placed as the args value without quoting, so together they must form
// JSON, for example {"a": and 1}. The call and finish STOP come in one event.
std::vector<FakeChunk> googleToolCallStream(std::string_view name,
                                            const std::vector<std::string>& argPieces) {
    std::string args;
    for (const std::string& p : argPieces)
        args += p;
    std::vector<FakeChunk> out;
    out.push_back({sseData(
        R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":)" + jsonQuote(name) +
            R"(,"args":)" + args +
            R"(},"thoughtSignature":"c2ln"}],"role":"model"},"finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":30,"candidatesTokenCount":9,"totalTokenCount":39},"modelVersion":"fake-model"})",
        "\r\n")});
    return out;
}

// Builds a text reply that ends in stop reason refusal. With no text pieces, the text block start,
// element 1 of anthropicTextStream, is erased, leaving message_start and the ping; otherwise the
// open block is closed. stop_details appears only for a non-empty explanation.
std::vector<FakeChunk> anthropicRefusalStream(const std::vector<std::string>& textPieces,
                                              std::string_view explanation) {
    std::vector<FakeChunk> out = anthropicTextStream(textPieces, false);
    if (textPieces.empty()) // an outright refusal opens no block
        out.erase(out.begin() + 1);
    else
        out.push_back(
            {sseEvent("content_block_stop", R"({"type":"content_block_stop","index":0})")});
    const std::string details =
        explanation.empty()
            ? std::string()
            : R"(,"stop_details":{"type":"refusal","category":"cyber","explanation":)" +
                  jsonQuote(explanation) + "}";
    out.push_back({sseEvent(
        "message_delta",
        R"({"type":"message_delta","delta":{"stop_reason":"refusal","stop_sequence":null)" +
            details + R"(},"usage":{"output_tokens":2}})")});
    out.push_back({sseEvent("message_stop", R"({"type":"message_stop"})")});
    return out;
}

// Streams a refusal in the refusal field: content stays null and each piece is a refusal delta,
// then come an empty delta with finish stop, a usage chunk and [DONE].
std::vector<FakeChunk> chatRefusalStream(const std::vector<std::string>& pieces) {
    const std::string common =
        R"("id":"chatcmpl-AAr1","object":"chat.completion.chunk","created":1727346172,"model":"gpt-4o-2024-08-06","system_fingerprint":"fp_5050236cbd")";
    auto chunk = [&](const std::string& delta, std::string_view finish) {
        return FakeChunk{sseData("{" + common + R"(,"choices":[{"index":0,"delta":)" + delta +
                                 R"(,"logprobs":null,"finish_reason":)" + std::string(finish) +
                                 "}]}")};
    };
    std::vector<FakeChunk> out;
    out.push_back(chunk(R"({"role":"assistant","content":null,"refusal":""})", "null"));
    for (const std::string& p : pieces)
        out.push_back(chunk(R"({"refusal":)" + jsonQuote(p) + "}", "null"));
    out.push_back(chunk("{}", R"("stop")"));
    out.push_back({sseData(
        "{" + common +
        R"(,"choices":[],"usage":{"prompt_tokens":17,"completion_tokens":10,"total_tokens":27,"prompt_tokens_details":{"cached_tokens":0}}})")});
    out.push_back({sseData("[DONE]")});
    return out;
}

// Ends an unfinished text stream with a content_filter finish carrying filter results, then
// [DONE], with no usage chunk.
std::vector<FakeChunk> chatContentFilterStream(const std::vector<std::string>& textPieces) {
    std::vector<FakeChunk> out = chatCompletionsTextStream(textPieces, false);
    out.push_back({sseData(
        R"({"id":"chatcmpl-7","object":"chat.completion.chunk","created":1700000000,"model":"fake-model","choices":[{"index":0,"finish_reason":"content_filter","delta":{},"content_filter_results":{"hate":{"filtered":false,"severity":"safe"},"self_harm":{"filtered":false,"severity":"safe"},"sexual":{"filtered":false,"severity":"safe"},"violence":{"filtered":true,"severity":"high"}}}]})")});
    out.push_back({sseData("[DONE]")});
    return out;
}

// Builds the refusal events of a responses stream; whole is every piece joined, repeated in the
// done events and in the completed response's output.
std::vector<FakeChunk> responsesRefusalStream(const std::vector<std::string>& pieces) {
    std::string whole;
    for (const std::string& p : pieces)
        whole += p;
    const std::string part = R"("item_id":"msg_r1","output_index":0,"content_index":0)";
    const std::string item =
        R"({"id":"msg_r1","type":"message","status":"completed","content":[{"type":"refusal","refusal":)" +
        jsonQuote(whole) + R"(}],"role":"assistant"})";
    ResponsesEvents event;
    event("response.created",
          R"("response":{"id":"resp_r1","object":"response","status":"in_progress","output":[]})");
    event(
        "response.output_item.added",
        R"("output_index":0,"item":{"id":"msg_r1","type":"message","status":"in_progress","content":[],"role":"assistant"})");
    event("response.content_part.added", part + R"(,"part":{"type":"refusal","refusal":""})");
    for (const std::string& p : pieces)
        event("response.refusal.delta", part + R"(,"delta":)" + jsonQuote(p));
    event("response.refusal.done", part + R"(,"refusal":)" + jsonQuote(whole));
    event("response.content_part.done",
          part + R"(,"part":{"type":"refusal","refusal":)" + jsonQuote(whole) + "}");
    event("response.output_item.done", R"("output_index":0,"item":)" + item);
    event(
        "response.completed",
        R"("response":{"id":"resp_r1","object":"response","status":"completed","incomplete_details":null,"output":[)" +
            item +
            R"(],"usage":{"input_tokens":15,"input_tokens_details":{"cached_tokens":0},"output_tokens":11,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":26}})");
    return std::move(event.out);
}

// Sends text chunks, then a chunk with a top-level error and finish reason error, then [DONE]; the
// error arrives on an HTTP 200 stream after text was already sent.
std::vector<FakeChunk> openRouterMidStreamErrorStream(const std::vector<std::string>& textPieces,
                                                      std::string_view message) {
    const std::string common =
        R"("id":"gen-1700000004-fake","provider":"OpenAI","model":"openai/gpt-fake","object":"chat.completion.chunk","created":1700000004)";
    std::vector<FakeChunk> out;
    out.push_back({": OPENROUTER PROCESSING\n\n"});
    for (const std::string& p : textPieces)
        out.push_back({sseData(
            "{" + common + R"(,"choices":[{"index":0,"delta":{"role":"assistant","content":)" +
            jsonQuote(p) +
            R"(},"finish_reason":null,"native_finish_reason":null,"logprobs":null}]})")});
    out.push_back({sseData(
        "{" + common + R"(,"error":{"code":"server_error","message":)" + jsonQuote(message) +
        R"(},"choices":[{"index":0,"delta":{"content":""},"finish_reason":"error"}]})")});
    out.push_back({sseData("[DONE]")});
    return out;
}

// Puts text in block 0, which is closed, then a tool_use block at index 1 that is never closed.
// message_delta then reports max_tokens with outputTokens, and the message stops with only the
// argument pieces given.
std::vector<FakeChunk> anthropicCutToolCallStream(std::string_view text, std::string_view id,
                                                  std::string_view name,
                                                  const std::vector<std::string>& argPieces,
                                                  uint64_t outputTokens) {
    std::vector<FakeChunk> out = anthropicTextStream({std::string(text)}, false);
    out.push_back({sseEvent("content_block_stop", R"({"type":"content_block_stop","index":0})")});
    out.push_back({sseEvent(
        "content_block_start",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":)" +
            jsonQuote(id) + R"(,"name":)" + jsonQuote(name) + R"(,"input":{}}})")});
    for (const std::string& p : argPieces)
        out.push_back({sseEvent(
            "content_block_delta",
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":)" +
                jsonQuote(p) + "}}")});
    out.push_back({sseEvent(
        "message_delta",
        R"({"type":"message_delta","delta":{"stop_reason":"max_tokens","stop_sequence":null},"usage":{"output_tokens":)" +
            std::to_string(outputTokens) + "}}")});
    out.push_back({sseEvent("message_stop", R"({"type":"message_stop"})")});
    return out;
}

// message_start reports startCacheRead cache-read tokens, and the closing message_delta reports 0
// cache-read and 2048 cache-creation tokens, so the later usage replaces counts the first one set.
std::vector<FakeChunk> anthropicLoweredCacheReadStream(const std::vector<std::string>& pieces,
                                                       uint64_t startCacheRead) {
    std::vector<FakeChunk> out;
    out.push_back({sseEvent(
        "message_start",
        R"({"type":"message_start","message":{"id":"msg_c1","type":"message","role":"assistant","model":"fake-model","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":3,"cache_creation_input_tokens":0,"cache_read_input_tokens":)" +
            std::to_string(startCacheRead) +
            R"(,"output_tokens":1,"service_tier":"standard"}}})")});
    std::vector<FakeChunk> text = anthropicTextStream(pieces, false);
    // Skips the text stream's own message_start, element 0, and keeps its block start, ping and
    // deltas.
    out.insert(out.end(), text.begin() + 1, text.end());
    out.push_back({sseEvent("content_block_stop", R"({"type":"content_block_stop","index":0})")});
    out.push_back({sseEvent(
        "message_delta",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"input_tokens":3,"cache_creation_input_tokens":2048,"cache_read_input_tokens":0,"output_tokens":9}})")});
    out.push_back({sseEvent("message_stop", R"({"type":"message_stop"})")});
    return out;
}

// Sends content as a list of typed parts rather than a string. Thinking pieces nest their text
// inside a thinking part, answer pieces are text parts, and the stream ends with a stop finish,
// usage and [DONE].
std::vector<FakeChunk> mistralThinkingStream(const std::vector<std::string>& thinkingPieces,
                                             const std::vector<std::string>& textPieces) {
    const std::string common =
        R"("id":"cmpl-9","object":"chat.completion.chunk","created":1700000002,"model":"magistral-fake")";
    auto chunk = [&](const std::string& delta) {
        return FakeChunk{sseData("{" + common + R"(,"choices":[{"index":0,"delta":)" + delta +
                                 R"(,"finish_reason":null}]})")};
    };
    std::vector<FakeChunk> out;
    out.push_back(chunk(R"({"role":"assistant","content":""})"));
    for (const std::string& p : thinkingPieces)
        out.push_back(chunk(R"({"content":[{"type":"thinking","thinking":[{"type":"text","text":)" +
                            jsonQuote(p) + "}]}]}"));
    for (const std::string& p : textPieces)
        out.push_back(chunk(R"({"content":[{"type":"text","text":)" + jsonQuote(p) + "}]}"));
    out.push_back({sseData(
        "{" + common +
        R"(,"choices":[{"index":0,"delta":{"content":""},"finish_reason":"stop"}],"usage":{"prompt_tokens":20,"total_tokens":45,"completion_tokens":25}})")});
    out.push_back({sseData("[DONE]")});
    return out;
}

// Builds a message from the given blocks in order, each at the next content index. A thinking
// block ends with a signature delta made from its joined text, and a redacted one carries its data
// in the start event with no deltas. A tool_use block carries its joined JSON in the start event
// when whole is set, and otherwise sends it all in one delta. A server tool use takes two indexes,
// one for itself and one for its result.
std::vector<FakeChunk> anthropicStream(const std::vector<AnthropicBlock>& blocks) {
    using Kind = AnthropicBlock::Kind;
    std::vector<FakeChunk> out;
    out.push_back({sseEvent(
        "message_start",
        R"({"type":"message_start","message":{"id":"msg_3","type":"message","role":"assistant","model":"fake-model","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":40,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":1}}})")});
    bool toolUse = false;
    size_t next = 0; // the index of the next content block
    auto stopBlock = [&](const std::string& index) {
        out.push_back({sseEvent("content_block_stop",
                                R"({"type":"content_block_stop","index":)" + index + "}")});
    };
    for (const AnthropicBlock& block : blocks) {
        const std::string index = std::to_string(next++);
        std::string joined;
        for (const std::string& p : block.pieces)
            joined += p;
        auto start = [&](const std::string& contentBlock) {
            out.push_back({sseEvent("content_block_start",
                                    R"({"type":"content_block_start","index":)" + index +
                                        R"(,"content_block":)" + contentBlock + "}")});
        };
        auto delta = [&](const std::string& d) {
            out.push_back(
                {sseEvent("content_block_delta", R"({"type":"content_block_delta","index":)" +
                                                     index + R"(,"delta":)" + d + "}")});
        };
        switch (block.kind) {
        case Kind::Thinking:
            start(R"({"type":"thinking","thinking":"","signature":""})");
            for (const std::string& p : block.pieces)
                delta(R"({"type":"thinking_delta","thinking":)" + jsonQuote(p) + "}");
            delta(R"({"type":"signature_delta","signature":)" +
                  jsonQuote(fakeThinkingSignature(joined)) + "}");
            break;
        case Kind::Redacted:
            start(R"({"type":"redacted_thinking","data":)" +
                  jsonQuote(fakeRedactedThinkingData(joined)) + "}");
            break;
        case Kind::Text:
            start(R"({"type":"text","text":""})");
            for (const std::string& p : block.pieces)
                delta(R"({"type":"text_delta","text":)" + jsonQuote(p) + "}");
            break;
        case Kind::ToolUse:
            toolUse = true;
            // With whole set, the joined pieces are placed without quoting, so they must form a
            // JSON object.
            start(R"({"type":"tool_use","id":)" + jsonQuote(block.id) + R"(,"name":)" +
                  jsonQuote(block.name) + R"(,"input":)" + (block.whole ? joined : "{}") + "}");
            if (!block.whole)
                delta(R"({"type":"input_json_delta","partial_json":)" + jsonQuote(joined) + "}");
            break;
        // For blocks Thinking, ServerToolUse, Text, the indexes are 0, then 1, then 2 for the
        // search result, and 3 for the text.
        case Kind::ServerToolUse: {
            start(R"({"type":"server_tool_use","id":)" + jsonQuote(block.id) + R"(,"name":)" +
                  jsonQuote(block.name) + R"(,"input":{}})");
            for (const std::string& p : block.pieces)
                delta(R"({"type":"input_json_delta","partial_json":)" + jsonQuote(p) + "}");
            stopBlock(index);
            const std::string resultIndex = std::to_string(next++);
            out.push_back({sseEvent(
                "content_block_start",
                R"({"type":"content_block_start","index":)" + resultIndex +
                    R"(,"content_block":{"type":"web_search_tool_result","tool_use_id":)" +
                    jsonQuote(block.id) +
                    R"(,"content":[{"type":"web_search_result","title":"Result","url":"https://example.com/","encrypted_content":"ZW5j","page_age":null}]}})")});
            stopBlock(resultIndex);
            // Both of its blocks are already closed, so the shared stopBlock below is skipped.
            continue;
        }
        }
        stopBlock(index);
    }
    // Only a ToolUse block sets toolUse; a ServerToolUse block leaves the stop reason at end_turn.
    out.push_back({sseEvent("message_delta",
                            std::string(R"({"type":"message_delta","delta":{"stop_reason":")") +
                                (toolUse ? "tool_use" : "end_turn") +
                                R"(","stop_sequence":null},"usage":{"output_tokens":25}})")});
    out.push_back({sseEvent("message_stop", R"({"type":"message_stop"})")});
    return out;
}

// Sends an optional thought part, then either all calls in one final chunk, or a text chunk
// followed by an empty text part carrying the signature. Only the first call carries the
// signature. Call args are placed without quoting and must be JSON, and text is ignored when there
// are calls. Every chunk reports the same usage.
std::vector<FakeChunk> googleThoughtStream(std::string_view thought,
                                           const std::vector<GoogleCall>& calls,
                                           std::string_view text, std::string_view signature) {
    const std::string tail =
        R"(,"index":0}],"usageMetadata":{"promptTokenCount":40,"candidatesTokenCount":9,"thoughtsTokenCount":20,"totalTokenCount":69},"modelVersion":"fake-model","responseId":"r2"})";
    auto chunk = [&](const std::string& parts, bool last) {
        return FakeChunk{sseData(R"({"candidates":[{"content":{"parts":[)" + parts +
                                     R"(],"role":"model"})" +
                                     (last ? R"(,"finishReason":"STOP")" : "") + tail,
                                 "\r\n")};
    };
    std::vector<FakeChunk> out;
    if (!thought.empty())
        out.push_back(chunk(R"({"text":)" + jsonQuote(thought) + R"(,"thought":true})", false));
    if (!calls.empty()) {
        std::string parts;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (i > 0)
                parts += ",";
            parts += R"({"functionCall":{"name":)" + jsonQuote(calls[i].name) + R"(,"args":)" +
                     calls[i].args + "}";
            if (i == 0)
                parts += R"(,"thoughtSignature":)" + jsonQuote(signature);
            parts += "}";
        }
        out.push_back(chunk(parts, true));
        return out;
    }
    out.push_back(chunk(R"({"text":)" + jsonQuote(text) + "}", false));
    out.push_back(chunk(R"({"text":"","thoughtSignature":)" + jsonQuote(signature) + "}", true));
    return out;
}

// Wraps the chunks in a response that otherwise keeps FakeResponse's defaults.
FakeResponse sseResponse(std::vector<FakeChunk> chunks) {
    FakeResponse r;
    r.chunks = std::move(chunks);
    return r;
}

// Sends the body as a single chunk; unless status is 200 or the headers name a type, serve labels
// it application/json.
FakeResponse errorResponse(int status, std::string body) {
    FakeResponse r;
    r.status = status;
    r.chunks.push_back({std::move(body)});
    return r;
}

} // namespace vesk::test
