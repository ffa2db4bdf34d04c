#!/usr/bin/env python3
"""The interactive mode under load: vesk runs in a pseudo-terminal of 200x60 against a local
server that streams a 200 KB markdown answer in 20,000 deltas (chat-completions dialect).

Reports: vesk's CPU time for the whole streamed answer (target under 0.5 s), keystroke-to-frame
latency at idle and during the stream (target under 5 ms at idle; during a stream the screen is
redrawn at most every 50 ms by design), the first frame of `vesk --continue` on a large session
(target under 3 s for 100 MB; pass a session file with --session), and peak memory.

Usage: bench/interactive.py [path/to/vesk] [--session FILE.jsonl]
"""
import argparse
import http.server
import json
import os
import pty
import re
import select
import shutil
import signal
import socketserver
import statistics
import struct
import sys
import tempfile
import termios
import fcntl
import threading
import time

COLUMNS, ROWS = 200, 60
DELTAS = 20000


def answer_pieces():
    para = ("Streaming **markdown** with `code`, lists and [links](https://example.com). "
            "The answer keeps going so the renderer has real work to do. ")
    lines = []
    i = 0
    while sum(len(l) for l in lines) < 200_000:
        i += 1
        if i % 15 == 0:
            lines.append("\n```cpp\nint main() { return %d; }\n```\n" % i)
        elif i % 7 == 0:
            lines.append("\n## Section %d\n\n- item one\n- item two\n" % i)
        else:
            lines.append(para)
    text = "".join(lines)[:200_000]
    size = len(text) // DELTAS
    return [text[k:k + size] for k in range(0, size * DELTAS, size)]


PIECES = answer_pieces()
STREAM_DONE = threading.Event()


def stream_events(pieces, completion_tokens):
    """The chat-completions stream of `pieces`: an event a delta, then the end with its usage."""
    for piece in pieces:
        chunk = {"id": "c", "object": "chat.completion.chunk", "model": "fake-model",
                 "choices": [{"index": 0, "delta": {"content": piece}, "finish_reason": None}]}
        yield "data: " + json.dumps(chunk) + "\n\n"
    end = {"id": "c", "object": "chat.completion.chunk", "model": "fake-model",
           "choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}],
           "usage": {"prompt_tokens": 10, "completion_tokens": completion_tokens,
                     "total_tokens": completion_tokens + 10}}
    yield "data: " + json.dumps(end) + "\n\ndata: [DONE]\n\n"


def send_stream(handler, events, batch, pause=0.0):
    """Answers `handler`'s request with the events, `batch` to a write, `pause` seconds apart."""
    handler.rfile.read(int(handler.headers.get("Content-Length", 0)))
    handler.send_response(200)
    handler.send_header("Content-Type", "text/event-stream")
    handler.send_header("Connection", "close")
    handler.end_headers()
    out = []
    for event in events:
        out.append(event)
        if len(out) == batch:
            handler.wfile.write("".join(out).encode())
            handler.wfile.flush()
            out = []
            if pause:
                time.sleep(pause)
    handler.wfile.write("".join(out).encode())
    handler.wfile.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        send_stream(self, stream_events(PIECES, 50000), 200)
        STREAM_DONE.set()


class Terminal:
    """vesk in a pty; answers the terminal queries set-up sends and keeps every byte written."""

    CUP = re.compile(rb"\x1b\[(\d+);(\d+)H")

    def __init__(self, argv, env, cwd):
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        self.output = bytearray()
        self.lock = threading.Lock()
        self.alive = True
        threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        while self.alive:
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if not r:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                break
            if not data:
                break
            now = time.perf_counter()
            with self.lock:
                self.output += data
                self.last_read = now
                tail = bytes(self.output[-4096:])
            # Cursor-position queries get the position the frame last moved the cursor to, as a
            # terminal gives; device attributes are answered as a plain terminal would.
            for _ in range(data.count(b"\x1b[6n")):
                moves = self.CUP.findall(tail)
                row, col = moves[-1] if moves else (b"1", b"1")
                os.write(self.fd, b"\x1b[" + row + b";" + col + b"R")
            if b"\x1b[c" in data:
                os.write(self.fd, b"\x1b[?62;22c")

    def size(self):
        with self.lock:
            return len(self.output)

    def wait_for(self, needle, since=0, timeout=30.0):
        end = time.perf_counter() + timeout
        while time.perf_counter() < end:
            with self.lock:
                at = self.output.find(needle, since)
            if at >= 0:
                return time.perf_counter()
            time.sleep(0.0002)
        raise TimeoutError(needle)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_kb(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def type(self, data):
        os.write(self.fd, data)

    def stop(self):
        self.alive = False
        try:
            os.kill(self.pid, signal.SIGTERM)
            os.waitpid(self.pid, 0)
        except OSError:
            pass


def key_to_frame_ms(term, ch, timeout):
    """Types `ch` and returns the milliseconds until output carrying it came, or None."""
    mark = term.size()
    start = time.perf_counter()
    term.type(ch)
    try:
        seen = term.wait_for(ch, mark, timeout=timeout)
    except TimeoutError:
        return None
    return (seen - start) * 1000


def keystroke_latency(term, count, letters=b"abcdefghijklmnopqrstuvwxyz"):
    samples = []
    for i in range(count):
        ms = key_to_frame_ms(term, bytes([letters[i % len(letters)]]), 2.0)
        if ms is None:
            continue
        samples.append(ms)
        time.sleep(0.02)
    for _ in range(count):
        term.type(b"\x7f")
    return samples


def report_latency(label, samples):
    if not samples:
        print("%-34s no frame seen" % label)
        return
    samples.sort()
    print("%-34s median %6.2f ms   p90 %6.2f ms   (%d keys)" %
          (label, statistics.median(samples), samples[int(len(samples) * 0.9) - 1], len(samples)))


def write_session(path, target_bytes):
    """A long session: rounds of a prompt, an answer with a tool call and a large tool output."""
    output = ("line of tool output with some words in it %d\n" * 60)
    with open(path, "w") as f:
        f.write(json.dumps({"type": "session", "version": 3,
                            "id": "6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8",
                            "timestamp": "2026-03-01T10:00:00.000Z", "cwd": "/bench"}) + "\n")
        parent, n, size, ts = None, 0, 0, 1772359200000
        while size < target_bytes:
            n += 1
            entries = [
                {"role": "user", "content": [{"type": "text", "text": "step %d: go on" % n}]},
                {"role": "assistant", "content": [
                    {"type": "text", "text": "Working on **step %d**, reading the file." % n},
                    {"type": "toolCall", "id": "c%d" % n, "name": "bash",
                     "arguments": {"command": "cat file%d.txt" % n}}],
                 "api": "openai-completions", "provider": "fake", "model": "fake-model",
                 "stopReason": "toolUse"},
                {"role": "toolResult", "toolCallId": "c%d" % n, "toolName": "bash",
                 "content": [{"type": "text", "text": output % tuple(range(60))}],
                 "isError": False, "durationMs": 12},
            ]
            for k, message in enumerate(entries):
                ts += 1000
                message["timestamp"] = ts
                eid = "e%d_%d" % (n, k)
                line = json.dumps({"type": "message", "id": eid, "parentId": parent,
                                   "timestamp": "2026-03-01T10:00:00.000Z",
                                   "message": message}) + "\n"
                f.write(line)
                size += len(line)
                parent = eid


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vesk", nargs="?", default="build/release/vesk")
    parser.add_argument("--session", help="a session file for the resume first frame")
    parser.add_argument("--session-mb", type=int, default=100,
                        help="without --session, the size of the generated session (0: none)")
    args = parser.parse_args()
    vesk = os.path.abspath(args.vesk)
    if not os.access(vesk, os.X_OK):
        sys.exit("interactive bench: no binary at %s (make release)" % vesk)

    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]

    sandbox = tempfile.mkdtemp(prefix="vesk-bench-interactive-")
    try:
        agent = os.path.join(sandbox, "agent")
        os.makedirs(agent)
        with open(os.path.join(agent, "models.json"), "w") as f:
            json.dump({"providers": {"fake": {
                "baseUrl": "http://127.0.0.1:%d/v1" % port, "apiKey": "sk-bench",
                "api": "openai-completions", "models": [{"id": "fake-model"}]}}}, f)
        env = {"HOME": sandbox, "MIVO_CODING_AGENT_DIR": agent, "PATH": "/usr/bin:/bin",
               "TERM": "xterm-256color", "LANG": "C.UTF-8"}

        term = Terminal([vesk, "--no-tools", "--no-context-files"], env, sandbox)
        term.wait_for(b"fake-model")
        time.sleep(0.3)
        report_latency("keystroke to frame, idle", keystroke_latency(term, 40))

        cpu_before = term.cpu_seconds()
        start = time.perf_counter()
        mark = term.size()
        term.type(b"go\r")
        while not STREAM_DONE.is_set() and time.perf_counter() - start < 120:
            time.sleep(0.001)
        # Typing while the answer is still being drawn.
        during = keystroke_latency(term, 10)
        tail = PIECES[-1].strip().split()[-1].encode() if PIECES[-1].strip() else b"Section"
        try:
            term.wait_for(tail, mark, timeout=60)
        except TimeoutError:
            pass
        time.sleep(0.5)
        cpu = term.cpu_seconds() - cpu_before
        wall = time.perf_counter() - start
        print("%-34s %6.3f s CPU over %.2f s wall (200 KB in %d deltas)" %
              ("streamed answer", cpu, wall, DELTAS))
        report_latency("keystroke to frame, streaming", during)
        print("%-34s %d KB" % ("peak memory", term.peak_kb()))
        term.stop()

        if args.session or args.session_mb:
            copy = os.path.join(sandbox, "session.jsonl")
            if args.session:
                shutil.copy(args.session, copy)
            else:
                write_session(copy, args.session_mb * 1_000_000)
            size_mb = os.path.getsize(copy) / 1e6
            start = time.perf_counter()
            cont = Terminal([vesk, "--session", copy], env, sandbox)
            seen = cont.wait_for(b"fake-model", timeout=120)
            print("%-34s %6.3f s (%.0f MB session), peak memory %d KB" %
                  ("first frame of a resumed session", seen - start, size_mb, cont.peak_kb()))
            cont.stop()
    finally:
        server.shutdown()
        shutil.rmtree(sandbox, ignore_errors=True)


if __name__ == "__main__":
    main()
