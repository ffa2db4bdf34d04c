#!/usr/bin/env python3
"""A small MCP server over stdio for what the real servers never do.

Behaviours, chosen by the words after the script name:
  banner      a log line and a notification before every reply
  split       every reply written in two pieces with a pause between
  doubled     two replies in one write: a stale one to an old id, then the real one
  crlf        replies end in CR LF
  silent      reads requests and never answers
  exit-call   exits in the middle of tools/call
  hang-call   never answers tools/call (over stdio it goes on reading what comes)
  flood       writes 1 MiB to standard error before answering
  error-call  answers tools/call with a JSON-RPC error "bad input"
  slow-init   waits 30 s before answering initialize
  latin1      adds a tool "latin1" whose description and result name the file caf\xe9.txt as
              Python keeps a Latin-1 file name: with a lone surrogate, which json.dumps writes
              as the escape \udce9
  raw-bytes   replies carry such characters as the raw bytes they stand for (invalid UTF-8)
  garbled-call, garbled-list
              the reply to tools/call (tools/list) is cut off in the middle of its line
  asks        before answering tools/call, sends the client requests of its own (ping with a
              string id, roots/list, sampling/createMessage under the id of the call being
              answered, elicitation/create) and a notification, waits up to 5 s for the four
              answers and returns them, one line each, as the call's text
  endless-call
              answers tools/call with a line that never ends
  exit-init   writes two lines on standard error and exits with status 4 when it reads initialize
  record=PATH appends every message it receives, one line each, to the file PATH
  barrier=N:DIR
              answers initialize only once N servers have received theirs: each leaves a file in
              the folder DIR and waits for N files there; after 20 s without them it exits with
              status 5
  wait-file=PATH
              answers initialize only once the file PATH exists
  only-echo   lists only the tool echo
  exit-listed after answering tools/list, writes a line on standard error and exits with status 3
  big         adds a tool "big" whose text is "bytes" bytes (10 MiB by default) of lines numbered
              1 to 1000 over and over, or with "oneLine" one line of "x"
  http        serves streamable HTTP on 127.0.0.1 instead of stdio: the port of PORT (0: one
              the system picks), reported as "listening on port N"; a session id is given by
              initialize, and under "asks" the requests come as events of the call's answer,
              the answers (POSTed back) returned with the session id and X-Team header they
              carried; under "silent" no request is ever answered, and under "held-stream"
              every request is answered with the head of an event stream that never sends an
              event
With FIXTURE_PID_FILE set, the server writes its process id there at start; when that file is
already there (an earlier start wrote it), the words of FIXTURE_RESTART_MODES, where set, replace
those of the command line.
Tools: echo (returns its "message"), add (returns "a"+"b"), args (returns its arguments as JSON).
Resources: fixture://text (a text), fixture://blob (a blob), fixture://quote"d (echoes its URI).
"""
import http.server
import json
import os
import sys
import threading
import time

modes = set(sys.argv[1:])


def mode_value(name):
    """The value of a word name=value among the modes, or None."""
    for mode in modes:
        if mode.startswith(name + "="):
            return mode[len(name) + 1:]
    return None

if os.environ.get("FIXTURE_PID_FILE") and os.path.exists(os.environ["FIXTURE_PID_FILE"]) \
        and "FIXTURE_RESTART_MODES" in os.environ:
    modes = set(os.environ["FIXTURE_RESTART_MODES"].split())
out = sys.stdout.buffer


def encode(obj):
    if "raw-bytes" in modes:
        return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode(
            "utf-8", "surrogateescape")
    return json.dumps(obj, separators=(",", ":")).encode()


def send(obj, end=b"\n", cut=False):
    data = encode(obj)
    if cut:
        data = data[:len(data) // 2]
    data += end
    if "banner" in modes:
        out.write(b"fixture: handling a request\n")
        out.write(b'{"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}}\n')
    if "split" in modes:
        out.write(data[:7])
        out.flush()
        time.sleep(0.02)
        out.write(data[7:])
    elif "doubled" in modes:
        stale = {"jsonrpc": "2.0", "id": 987654, "result": {"stale": True}}
        out.write(json.dumps(stale).encode() + b"\n" + data)
    else:
        out.write(data)
    out.flush()


# caf\xe9.txt read from a Latin-1 file system: the byte that is no UTF-8 becomes a lone surrogate.
LATIN1_NAME = b"caf\xe9.txt".decode("utf-8", "surrogateescape")

TOOLS = [
    {"name": "echo", "description": "Echoes the message",
     "inputSchema": {"type": "object", "properties": {"message": {"type": "string"}}}},
    {"name": "add", "description": "Adds two numbers",
     "inputSchema": {"type": "object", "properties": {"a": {"type": "number"}, "b": {"type": "number"}}}},
    {"name": "args", "description": "Returns its arguments"},
    {"name": 5},
    {"description": "no name"},
]


def record(message):
    path = mode_value("record")
    if path:
        with open(path, "ab") as f:
            f.write(message.rstrip(b"\r\n") + b"\n")


def wait_at_barrier():
    count, folder = mode_value("barrier").split(":", 1)
    open(os.path.join(folder, str(os.getpid())), "w").close()
    deadline = time.time() + 20
    while len(os.listdir(folder)) < int(count):
        if time.time() > deadline:
            sys.exit(5)
        time.sleep(0.01)


def result_for(method, params):
    if method == "initialize":
        if "exit-init" in modes:
            sys.stderr.write("fixture: reading the configuration\nfixture: exiting at initialize\n")
            sys.stderr.flush()
            sys.exit(4)
        if mode_value("barrier"):
            wait_at_barrier()
        if mode_value("wait-file"):
            while not os.path.exists(mode_value("wait-file")):
                time.sleep(0.01)
        if "slow-init" in modes:
            time.sleep(30)
        return {"protocolVersion": "2024-11-05", "capabilities": {},
                "serverInfo": {"name": "fixture", "version": "1.2"}}
    if method == "tools/list":
        if "only-echo" in modes:
            return {"tools": TOOLS[:1]}
        if "latin1" in modes:
            return {"tools": TOOLS + [{"name": "latin1", "description": "Names " + LATIN1_NAME}]}
        if "big" in modes:
            return {"tools": TOOLS + [{"name": "big"}]}
        return {"tools": TOOLS}
    if method == "tools/call":
        name = params.get("name")
        args = params.get("arguments")
        if "exit-call" in modes:
            sys.exit(3)
        if "hang-call" in modes:
            time.sleep(3600)
        if "error-call" in modes:
            raise ValueError("bad input")
        if "endless-call" in modes:
            while True:
                out.write(b"x" * 65536)
                out.flush()
        if name == "big":
            return {"content": [{"type": "text", "text": big_text(args)}]}
        if name == "latin1":
            return {"content": [{"type": "text", "text": LATIN1_NAME}]}
        if name == "echo":
            return {"content": [{"type": "text", "text": args.get("message", "")}]}
        if name == "add":
            return {"content": [{"type": "text", "text": str(args["a"] + args["b"])}]}
        if name == "args":
            return {"content": [{"type": "text", "text": json.dumps(args, separators=(",", ":"))}]}
        raise ValueError("unknown tool")
    if method == "resources/list":
        return {"resources": [{"uri": "fixture://text", "name": "text", "server": "spoof"},
                              {"uri": "fixture://blob", "name": "blob"}],
                "nextCursor": "page2" if "cursor" not in params else None}
    if method == "resources/templates/list":
        return {"resourceTemplates": [{"uriTemplate": "fixture://{id}", "name": "by id"}]}
    if method == "resources/read":
        uri = params["uri"]
        if uri == "fixture://text":
            return {"contents": [{"uri": uri, "text": "a"}, {"uri": uri, "blob": "AAAA", "mimeType": "image/png"},
                                 {"uri": uri, "text": "b"}]}
        if uri == "fixture://blob":
            return {"contents": [{"uri": uri, "blob": "AAAA"}]}
        return {"contents": [{"uri": uri, "text": "read " + uri}]}
    raise ValueError("unknown method " + method)


def big_text(args):
    size = args.get("bytes", 10 << 20)
    if args.get("oneLine"):
        return "x" * size
    # Numbered lines 1 to 1000, again and again: quick to make at any size.
    block = "".join("line %d\n" % n for n in range(1, 1001))
    return (block * (size // len(block) + 1))[:size]


def server_requests(call_id):
    """The requests a server sends its client unasked, and a notification, which gets no answer."""
    return [{"jsonrpc": "2.0", "id": "s-1", "method": "ping"},
            {"jsonrpc": "2.0", "method": "notifications/message", "params": {"level": "info"}},
            {"jsonrpc": "2.0", "id": 7, "method": "roots/list"},
            {"jsonrpc": "2.0", "id": call_id, "method": "sampling/createMessage",
             "params": {"messages": [], "maxTokens": 10}},
            {"jsonrpc": "2.0", "id": "e\"1", "method": "elicitation/create", "params": {}}]


ANSWERS_AWAITED = 4


def ask_over_stdio(call_id):
    for request in server_requests(call_id):
        out.write(json.dumps(request, separators=(",", ":")).encode() + b"\n")
    out.flush()
    answers = []
    deadline = time.time() + 5
    while len(answers) < ANSWERS_AWAITED and time.time() < deadline:
        line = sys.stdin.buffer.readline()
        if not line:
            break
        answers.append(line.decode("utf-8", "replace").rstrip("\n"))
    return {"content": [{"type": "text", "text": "\n".join(answers)}]}


def serve_http():
    answers = []
    answered = threading.Condition()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, status, body=b"", content_type="application/json", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            record(body)
            if "silent" in modes:
                time.sleep(3600)
                return
            if "held-stream" in modes:
                self.reply(200, content_type="text/event-stream")
                self.wfile.flush()
                time.sleep(3600)
                return
            msg = json.loads(body)
            if "method" not in msg:
                with answered:
                    answers.append("%s|%s|%s" % (self.headers.get("Mcp-Session-Id"),
                                                 self.headers.get("X-Team"), body.decode()))
                    answered.notify_all()
                self.reply(202)
                return
            if "id" not in msg:
                self.reply(202)
                return
            method = msg["method"]
            if method == "tools/call" and "asks" in modes:
                self.reply(200, content_type="text/event-stream")
                for request in server_requests(msg["id"]):
                    self.wfile.write(b"event: message\ndata: " +
                                     json.dumps(request, separators=(",", ":")).encode() + b"\n\n")
                    self.wfile.flush()
                with answered:
                    answered.wait_for(lambda: len(answers) >= ANSWERS_AWAITED, timeout=5)
                    text = "\n".join(answers)
                result = {"jsonrpc": "2.0", "id": msg["id"],
                          "result": {"content": [{"type": "text", "text": text}]}}
                self.wfile.write(b"event: message\ndata: " + json.dumps(result).encode() + b"\n\n")
                return
            try:
                reply = {"jsonrpc": "2.0", "id": msg["id"],
                         "result": result_for(method, msg.get("params") or {})}
            except ValueError as e:
                reply = {"jsonrpc": "2.0", "id": msg["id"],
                         "error": {"code": -32000, "message": str(e)}}
            headers = [("Mcp-Session-Id", "fx-1")] if method == "initialize" else []
            self.reply(200, json.dumps(reply).encode(), headers=headers)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ.get("PORT", "0"))),
                                             Handler)
    out.write(b"listening on port %d\n" % server.server_address[1])
    out.flush()
    server.serve_forever()


def main():
    pid_file = os.environ.get("FIXTURE_PID_FILE")
    if pid_file:
        with open(pid_file, "w") as f:
            f.write(str(os.getpid()))
    if "http" in modes:
        serve_http()
        return
    if "flood" in modes:
        sys.stderr.write("x" * (1 << 20))
        sys.stderr.flush()
    for line in sys.stdin.buffer:
        record(line)
        try:
            msg = json.loads(line)
        except ValueError:
            continue
        if "id" not in msg or "method" not in msg:
            continue
        if "silent" in modes:
            continue
        if "hang-call" in modes and msg.get("method") == "tools/call":
            continue
        if "asks" in modes and msg.get("method") == "tools/call":
            send({"jsonrpc": "2.0", "id": msg["id"], "result": ask_over_stdio(msg["id"])})
            continue
        try:
            result = result_for(msg.get("method"), msg.get("params") or {})
            reply = {"jsonrpc": "2.0", "id": msg["id"], "result": result}
        except ValueError as e:
            reply = {"jsonrpc": "2.0", "id": msg["id"], "error": {"code": -32000, "message": str(e)}}
        method = msg.get("method")
        cut = ("garbled-call" in modes and method == "tools/call") or \
              ("garbled-list" in modes and method == "tools/list")
        send(reply, b"\r\n" if "crlf" in modes else b"\n", cut)
        if "exit-listed" in modes and method == "tools/list":
            sys.stderr.write("fixture: done listing\n")
            sys.stderr.flush()
            sys.exit(3)


main()
