#!/usr/bin/env python3
"""What the interactive loop costs when nothing happens and while an answer streams: vesk runs in
a pseudo-terminal of 100x30 (see bench/interactive.py) against a local server that streams a
58 KB markdown answer in about 19,000 deltas (chat-completions dialect).

- idle: system calls per second of the whole process (every thread), counted by `strace -c -f`
  over 10 s with nothing on screen changing. Target: at most 2.
- streamed answer: vesk's CPU time from the Enter that submits the prompt to the last frame (the
  answer sent as fast as the socket takes it; start-up excluded), and the peak memory of the
  process. Targets: at most 60 ms of CPU on a quiet machine, under 20 MB.
- keystroke to frame while an answer streams: the answer paced over about 6 s, a key typed every
  25 ms, the time from the write of the key to the first bytes that draw it. Target: p99 under
  16 ms.

The answer never holds the letters typed (Q, X, Z, J), so the first output byte that carries one
is the frame drawing it. The load average is printed beside the figures: CPU time and latency
grow with the other work on the machine.

Needs strace (make bench installs it). Usage: bench/interactive_loop.py [path/to/vesk]
"""
import argparse
import http.server
import json
import os
import shutil
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interactive  # noqa: E402

COLUMNS, ROWS = 100, 30
ANSWER_BYTES = 58_000
DELTAS = 19_000
IDLE_SECONDS = 10
PACED_SECONDS = 6.0
TYPED = b"QXZJ"


def answer_pieces():
    para = ("Streaming **markdown** with `code`, lists and [links](https://example.com). "
            "The answer goes on so the renderer has real work to do, line after line. ")
    lines = []
    i = 0
    while sum(len(piece) for piece in lines) < ANSWER_BYTES:
        i += 1
        if i % 15 == 0:
            lines.append("\n```cpp\nint main() { return %d; }\n```\n" % i)
        elif i % 7 == 0:
            lines.append("\n## Section %d\n\n- item one\n- item two\n" % i)
        else:
            lines.append(para)
    text = "".join(lines)[:ANSWER_BYTES]
    assert not any(chr(c) in text for c in TYPED)
    size = len(text) / DELTAS
    cuts = [round(k * size) for k in range(DELTAS + 1)]
    return [text[cuts[k]:cuts[k + 1]] for k in range(DELTAS)]


PIECES = answer_pieces()


class Server:
    """Answers every request with the whole answer; `paced` spreads it over PACED_SECONDS."""

    def __init__(self):
        self.paced = False
        self.done = threading.Event()
        bench = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                batch = 32 if bench.paced else 200
                pause = PACED_SECONDS / (DELTAS / batch) if bench.paced else 0
                interactive.send_stream(self, interactive.stream_events(PIECES, DELTAS), batch,
                                        pause)
                bench.done.set()

        self.httpd = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.port = self.httpd.server_address[1]


def idle_syscalls(pid, seconds):
    """System calls of every thread of `pid` over `seconds`, as strace -c counts them."""
    out = tempfile.NamedTemporaryFile(prefix="vesk-strace-", delete=False)
    out.close()
    proc = subprocess.Popen(["strace", "-c", "-f", "-o", out.name, "-p", str(pid)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    proc.send_signal(2)
    proc.wait(timeout=10)
    with open(out.name) as f:
        table = f.read()
    os.unlink(out.name)
    total = 0
    calls = {}
    for line in table.splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[-1] != "total" and fields[3].isdigit():
            calls[fields[-1]] = int(fields[3])
        if fields and fields[-1] == "total":
            total = int(fields[3])
    return total, calls


def quiet_after(term, quiet_s=0.5, timeout=60):
    """Waits until no byte came for `quiet_s`; returns the time of the last byte."""
    end = time.perf_counter() + timeout
    while time.perf_counter() < end:
        with term.lock:
            last = getattr(term, "last_read", 0)
        if time.perf_counter() - last >= quiet_s:
            return last
        time.sleep(0.01)
    return time.perf_counter()


def typed_latencies(term, until):
    samples = []
    i = 0
    while not until():
        ms = interactive.key_to_frame_ms(term, bytes([TYPED[i % len(TYPED)]]), 1.0)
        i += 1
        if ms is None:
            continue
        samples.append(ms)
        time.sleep(0.025)
        if i % 40 == 0:
            term.type(b"\x7f" * 40)
            time.sleep(0.05)
    return samples


def percentile(samples, p):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vesk", nargs="?", default="build/release/vesk")
    args = parser.parse_args()
    vesk = os.path.abspath(args.vesk)
    if not os.access(vesk, os.X_OK):
        sys.exit("interactive loop bench: no binary at %s (make release)" % vesk)
    if not shutil.which("strace"):
        sys.exit("interactive loop bench: strace is missing (make bench installs it)")
    interactive.COLUMNS, interactive.ROWS = COLUMNS, ROWS

    server = Server()
    sandbox = tempfile.mkdtemp(prefix="vesk-bench-loop-")
    try:
        agent = os.path.join(sandbox, "agent")
        work = os.path.join(sandbox, "work")
        os.makedirs(agent)
        os.makedirs(work)
        with open(os.path.join(agent, "models.json"), "w") as f:
            json.dump({"providers": {"fake": {
                "baseUrl": "http://127.0.0.1:%d/v1" % server.port, "apiKey": "sk-bench",
                "api": "openai-completions", "models": [{"id": "fake-model"}]}}}, f)
        env = {"HOME": sandbox, "MIVO_CODING_AGENT_DIR": agent, "PATH": "/usr/bin:/bin",
               "TERM": "xterm-256color", "LANG": "C.UTF-8"}
        print("load average before: %.2f %.2f %.2f" % os.getloadavg())

        term = interactive.Terminal([vesk, "--no-tools", "--no-context-files"], env, work)
        term.wait_for(b"fake-model")
        quiet_after(term, 1.0)
        total, calls = idle_syscalls(term.pid, IDLE_SECONDS)
        top = ", ".join("%s %d" % kv for kv in sorted(calls.items(), key=lambda kv: -kv[1])[:4])
        print("%-38s %7.1f /s   (%d in %d s: %s)" %
              ("idle system calls", total / IDLE_SECONDS, total, IDLE_SECONDS, top))

        term.type(b"go")
        quiet_after(term, 0.3)
        server.done.clear()
        cpu_before = term.cpu_seconds()
        enter = time.perf_counter()
        term.type(b"\r")
        server.done.wait(120)
        last = quiet_after(term, 0.5)
        cpu = term.cpu_seconds() - cpu_before
        print("%-38s %7.0f ms CPU, %.0f ms from Enter to the last frame" %
              ("streamed answer (58 KB, %d deltas)" % DELTAS, cpu * 1000, (last - enter) * 1000))
        print("%-38s %7d KB" % ("peak memory", term.peak_kb()))

        server.paced = True
        server.done.clear()
        term.type(b"go\r")
        time.sleep(0.3)
        samples = typed_latencies(term, server.done.is_set)
        quiet_after(term, 0.5)
        if samples:
            print("%-38s median %.2f ms   p99 %.2f ms   max %.2f ms   (%d keys)" %
                  ("keystroke to frame while streaming", statistics.median(samples),
                   percentile(samples, 0.99), max(samples), len(samples)))
        else:
            print("keystroke to frame while streaming: no frame seen")
        print("load average after: %.2f %.2f %.2f" % os.getloadavg())
        term.stop()
    finally:
        server.httpd.shutdown()
        shutil.rmtree(sandbox, ignore_errors=True)


if __name__ == "__main__":
    main()
