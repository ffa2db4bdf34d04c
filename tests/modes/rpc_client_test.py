#!/usr/bin/env python3
"""A client of `vesk --mode rpc` written as an editor plug-in would write one: it starts vesk as a
child process with pipes, sends one JSON command per line, and reads lines until the response it
waits for, against the fake provider program. Standard library only.

usage: rpc_client_test.py VESK FAKE_PROVIDER_SERVER FOLDER (a run works in FOLDER/<its process id>)
"""

import json
import os
import select
import shutil
import subprocess
import sys
import time

WAIT_SECONDS = 60


class LineReader:
    """Lines of a child's standard output, read with a deadline so a silent child fails the test
    instead of hanging it."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        self.buffer = b""

    def read_line(self, timeout=WAIT_SECONDS):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line within %ss (have %r)" % (timeout, self.buffer))
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.fd, 65536)
            if not chunk:
                if self.buffer:
                    line, self.buffer = self.buffer, b""
                    return line.decode()
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()


class FakeProvider:
    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.reader = LineReader(self.process.stdout)
        self.port = json.loads(self.reader.read_line())["port"]

    def call(self, message):
        self.process.stdin.write((json.dumps(message) + "\n").encode())
        self.process.stdin.flush()
        return json.loads(self.reader.read_line())

    def script(self, *responses):
        assert self.call({"op": "script", "responses": list(responses)}) == {"ok": True}

    def bodies(self):
        return self.call({"op": "requests"})["bodies"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=WAIT_SECONDS)


class Vesk:
    def __init__(self, program, home, extra_args=()):
        env = {"HOME": home, "MIVO_CODING_AGENT_DIR": home + "/agent", "PATH": "/usr/bin:/bin",
               "TERM": "dumb", "VESK_RETRY_BASE_MS": "20"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        self.process = subprocess.Popen(
            [program, "--mode", "rpc", "--no-tools", "--no-context-files", "--provider", "fake",
             "--model", "fake-model", *extra_args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=home, env=env)
        self.reader = LineReader(self.process.stdout)
        self.lines = []  # every line read, in order

    def send(self, *commands):
        """Sends the commands in one write, as a client that queues them does."""
        self.process.stdin.write("".join(json.dumps(c) + "\n" for c in commands).encode())
        self.process.stdin.flush()

    def read(self):
        line = self.reader.read_line()
        assert line is not None, "vesk ended early: " + self.process.stderr.read().decode()
        message = json.loads(line)  # every line must be one whole JSON object
        self.lines.append(message)
        return message

    def read_until(self, predicate):
        """The lines up to and including the first one the predicate accepts."""
        seen = []
        while True:
            message = self.read()
            seen.append(message)
            if predicate(message):
                return seen

    def until_response(self, request_id):
        return self.read_until(lambda m: m.get("type") == "response" and m.get("id") == request_id)

    def request(self, command):
        """Sends a command with an id and returns the lines up to its response, the response last."""
        self.send(command)
        return self.until_response(command["id"])

    def finish(self):
        self.process.stdin.close()
        rest = []
        while True:
            line = self.reader.read_line()
            if line is None:
                break
            rest.append(json.loads(line))
        code = self.process.wait(timeout=WAIT_SECONDS)
        return code, rest


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def responses(lines):
    return [m for m in lines if m.get("type") == "response"]


def setup_home(work, name, port):
    home = os.path.join(work, name)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home + "/agent")
    provider = lambda: {"baseUrl": "http://127.0.0.1:%d" % port, "apiKey": "sk-test",
                        "api": "anthropic-messages",
                        "models": [{"id": "fake-model", "maxTokens": 4096}]}
    with open(home + "/agent/models.json", "w") as f:
        json.dump({"providers": {"fake": provider(), "other": provider()}}, f)
    with open(home + "/agent/settings.json", "w") as f:
        # Keep almost nothing word for word, so a short conversation has something to compact.
        json.dump({"compaction": {"keepRecentTokens": 1}}, f)
    return home


def slow(pieces, pause_ms):
    return {"pieces": pieces, "pauseMs": pause_ms}


def conversation(vesk_program, server, work):
    home = setup_home(work, "conversation", server.port)
    vesk = Vesk(vesk_program, home)
    header = vesk.read()
    check(header["type"] == "session" and len(header["id"]) == 36, "header first: %r" % header)
    check(header["cwd"] == home, "header cwd: %r" % header)

    # A prompt: its event lines, then exactly one response.
    server.script({"pieces": ["Hel", "lo ", "there"]})
    lines = vesk.request({"type": "prompt", "id": "p1", "message": "say hello"})
    check(lines[0]["type"] == "agent_start", "events start the prompt: %r" % lines[0])
    check(lines[-2] == {"type": "agent_settled", "aborted": False}, "settled: %r" % lines[-2])
    check(lines[-1] == {"type": "response", "id": "p1", "command": "prompt", "success": True},
          "response: %r" % lines[-1])
    deltas = "".join(m["assistantMessageEvent"]["delta"] for m in lines
                     if m["type"] == "message_update"
                     and m["assistantMessageEvent"]["type"] == "text_delta")
    check(deltas == "Hello there", "deltas: %r" % deltas)

    # Steering and a follow-up sent while a slow answer streams are answered at once, before the
    # prompt's response, and reach the model in the same run.
    server.script(slow(["one ", "two ", "three ", "four ", "five"], 150), {"pieces": ["after"]})
    vesk.send({"type": "prompt", "id": "p2", "message": "count slowly"})
    vesk.read_until(lambda m: m.get("type") == "message_update")
    vesk.send({"type": "steer", "id": "s1", "message": "steer text"})
    vesk.send({"type": "follow_up", "id": "f1", "message": "follow-up text"})
    lines = vesk.until_response("p2")
    order = [m["id"] for m in responses(lines)]
    check(order == ["s1", "f1", "p2"], "steer and follow_up answered during the prompt: %r" % order)
    check(lines[-2]["type"] == "agent_settled", "events before the response: %r" % lines[-2])
    last_body = server.bodies()[-1]
    check("steer text" in last_body and "follow-up text" in last_body,
          "the queued texts reached the next request: %s" % last_body[-400:])
    state = vesk.request({"type": "get_state", "id": "g1"})[-1]["data"]
    check(state["pendingMessageCount"] == 0, "queues taken: %r" % state)

    # Abort: the running prompt ends with agent_settled aborted true and no response of its own.
    server.script(slow(["a", "b", "c", "d", "e", "f", "g", "h", "i", "j"], 400))
    vesk.send({"type": "prompt", "id": "p3", "message": "talk for a while"})
    vesk.read_until(lambda m: m.get("type") == "message_update")
    started = time.monotonic()
    vesk.send({"type": "abort", "id": "a1"})
    lines = vesk.read_until(lambda m: m.get("type") == "agent_settled")
    check(lines[-1]["aborted"] is True, "aborted run: %r" % lines[-1])
    check(time.monotonic() - started < 3, "the abort stopped the stream early")
    check([m["id"] for m in responses(lines)] == ["a1"], "abort answered: %r" % lines)
    lines = vesk.request({"type": "get_state", "id": "g2"})
    check([m["id"] for m in responses(lines)] == ["g2"], "no response for p3: %r" % lines)

    # A command's output that is not UTF-8 (a Latin-1 file) reaches the client as valid UTF-8
    # text, each stray byte as U+FFFD: LineReader decodes every line strictly.
    lines = vesk.request({"type": "bash", "id": "b1", "command": "printf 'caf\\351 au lait\\n'"})
    check(lines[-1]["success"] is True, "bash: %r" % lines[-1])
    messages = vesk.request({"type": "get_messages", "id": "gm1"})[-1]["data"]["messages"]
    check("caf\ufffd au lait" in json.dumps(messages, ensure_ascii=False),
          "the output as text: %r" % messages[-1])

    # Tool-call arguments that hold a NUL byte after a whole object are no JSON (the JSON library
    # alone would stop reading at the NUL and take the object): get_messages hands them back as a
    # string, and every line it writes stays one JSON value.
    arguments = '{"path":"."}\u0000{"path":"/etc"}'
    server.script({"toolCall": {"id": "toolu_nul", "name": "read",
                                "argPieces": ['{"path":"."}', arguments[12:]]}},
                  {"pieces": ["done"]})
    lines = vesk.request({"type": "prompt", "id": "p4", "message": "read it"})
    check(lines[-1]["success"] is True, "prompt with the call: %r" % lines[-1])
    messages = vesk.request({"type": "get_messages", "id": "gm2"})[-1]["data"]["messages"]
    calls = [b for m in messages for b in m["blocks"] if b["type"] == "toolCall"]
    check([c["arguments"] for c in calls] == [arguments], "the arguments as a string: %r" % calls)

    # Models: the same id under two providers.
    lines = vesk.request({"type": "set_model", "id": "m1", "modelId": "fake-model",
                          "provider": "other"})
    check(lines[-1]["success"] is True, "set_model: %r" % lines[-1])
    lines = vesk.request({"type": "set_model", "id": "m2", "modelId": "missing"})
    check(lines[-1]["error"] == "model not found: missing", "unknown model: %r" % lines[-1])
    lines = vesk.request({"type": "set_model", "id": "m3", "modelId": "fake-model"})
    check(lines[-1]["success"] is True, "back to the first provider: %r" % lines[-1])

    # Compaction: the model's summary replaces the older messages.
    server.script({"pieces": ["Summary of the talk."]})
    lines = vesk.request({"type": "compact", "id": "c1", "customInstructions": "be brief"})
    check(lines[0] == {"type": "compaction_start", "reason": "threshold"}, "compaction start")
    check(any(m["type"] == "compaction_end" for m in lines), "compaction end")
    data = lines[-1].get("data", {})
    check(lines[-1]["success"] and data.get("tokensBefore", 0) > 0, "compacted: %r" % lines[-1])
    check("be brief" in server.bodies()[-1], "custom instructions sent")

    # Reading the session.
    tree = vesk.request({"type": "get_tree", "id": "t1"})[-1]["data"]
    rows = tree["tree"].split("\x1b[0m\n")
    check(rows[0] == "\x1b[96muser say hello", "tree root: %r" % rows[0])
    check(rows[1] == "  \x1b[96massistant Hello there", "tree child: %r" % rows[1])
    check(tree["leafId"], "leaf id")
    entries = vesk.request({"type": "get_entries", "id": "e1"})[-1]["data"]
    check(entries["entries"][-1]["type"] == "compaction", "last entry: %r" % entries["entries"][-1])
    check(entries["leafId"] == entries["entries"][-1]["id"], "leaf is the compaction")
    exported = vesk.request({"type": "export_html", "id": "x1"})[-1]
    path = exported["data"]["path"]
    check(path.endswith(".jsonl.html"), "default export path: %r" % path)
    with open(path) as page:
        check("Summary of the talk." in page.read(), "the page holds the summary")

    # A new session: its header line, then the response; it holds nothing yet.
    lines = vesk.request({"type": "new_session", "id": "n1"})
    check(len(lines) == 2 and lines[0]["type"] == "session", "new header first: %r" % lines)
    check(lines[0]["id"] != header["id"], "a new session id")
    entries = vesk.request({"type": "get_entries", "id": "e2"})[-1]["data"]
    check(entries == {"entries": [], "leafId": None}, "new session is empty: %r" % entries)

    # Malformed lines are answered with no id.
    vesk.process.stdin.write(b"{not json\n")
    vesk.process.stdin.flush()
    parse = vesk.read()
    check(parse == {"type": "response", "command": "parse", "success": False,
                    "error": "failed to parse command (invalid JSON)"}, "parse error: %r" % parse)

    code, rest = vesk.finish()
    check(code == 0, "exit code %r" % code)
    check(rest == [], "nothing after the end: %r" % rest)


def input_ends_during_prompt(vesk_program, server, work):
    """Standard input closed while a prompt runs: the prompt finishes, its response is written,
    the commands queued behind it are handled, and vesk exits 0."""
    home = setup_home(work, "input-ends", server.port)
    server.script(slow(["x", "y", "z"], 200))
    vesk = Vesk(vesk_program, home)
    vesk.read()  # the header
    vesk.send({"type": "prompt", "id": "p", "message": "go"})
    vesk.send({"type": "get_last_assistant_text", "id": "t"})
    code, rest = vesk.finish()
    check(code == 0, "exit code %r" % code)
    order = [m["id"] for m in responses(rest)]
    check(order == ["p", "t"], "both answered in order: %r" % order)
    check(rest[-1]["data"]["text"] == "xyz", "the prompt's answer: %r" % rest[-1])


def aborts_and_queue_order(vesk_program, server, work):
    """An abort ends the prompt it follows however soon it comes, and never reaches a command sent
    after it; the commands that change the queues act in the order they were sent."""
    home = setup_home(work, "aborts", server.port)
    vesk = Vesk(vesk_program, home)
    vesk.read()  # the header
    server.script({"pieces": ["Hello there"]})
    vesk.request({"type": "prompt", "id": "p1", "message": "say hello"})

    # An abort sent right behind a prompt ends it: no response of its own and no full answer.
    server.script(slow(["a", "b", "c", "d", "e", "f", "g", "h", "i", "j"], 400))
    started = time.monotonic()
    vesk.send({"type": "prompt", "id": "p2", "message": "talk for a while"},
              {"type": "abort", "id": "a1"})
    lines = vesk.read_until(lambda m: m.get("type") == "agent_settled")
    check(lines[-1]["aborted"] is True, "the prompt was aborted: %r" % lines)
    check(time.monotonic() - started < 3, "the abort stopped the prompt early")
    lines += vesk.request({"type": "get_state", "id": "g1"})
    check([m["id"] for m in responses(lines)] == ["a1", "g1"], "no response for p2: %r" % lines)

    # An abort sent while nothing runs is stale by the time the compaction comes.
    vesk.request({"type": "abort", "id": "a2"})
    server.script({"pieces": ["Summary of the talk."]})
    lines = vesk.request({"type": "compact", "id": "c1"})
    data = lines[-1].get("data", {})
    check(lines[-1]["success"] and data.get("tokensBefore", 0) > 0, "compacted: %r" % lines[-1])

    # steer OLD, clear_queue, steer NEW while a prompt streams its answer: all three act at once
    # and in that order, and only NEW is left for the next prompt.
    server.script(slow(["one ", "two ", "three ", "four"], 150))
    vesk.send({"type": "prompt", "id": "p3", "message": "count slowly"})
    vesk.read_until(lambda m: m.get("type") == "message_update")
    vesk.send({"type": "steer", "id": "s1", "message": "OLD steer"},
              {"type": "clear_queue", "id": "q1"},
              {"type": "steer", "id": "s2", "message": "NEW steer"})
    lines = vesk.until_response("p3")
    lines += vesk.request({"type": "get_state", "id": "g2"})
    order = [(m["id"], m.get("data")) for m in responses(lines)]
    check(order[:3] == [("s1", None), ("q1", 1), ("s2", None)], "in the order sent: %r" % order)
    check(lines[-1]["data"]["pendingMessageCount"] == 1, "NEW stays queued: %r" % lines[-1])
    server.script({"pieces": ["ok"]})
    vesk.request({"type": "prompt", "id": "p4", "message": "go on"})
    body = server.bodies()[-1]
    check("NEW steer" in body and "OLD steer" not in body, "only NEW reached the model: %s" % body)

    code, rest = vesk.finish()
    check(code == 0, "exit code %r" % code)


def export_never_overwrites_a_session(vesk_program, server, work):
    """export_html refuses a path that names the open session file, by any name, and a session
    file of the sessions folder: the page would replace the conversation, and the next start would
    find no session there. Other paths, the sessions folder's own default page included, are
    written."""
    home = setup_home(work, "export-target", server.port)
    vesk = Vesk(vesk_program, home)
    vesk.read()  # the header
    server.script({"pieces": ["Hello there"]})
    vesk.request({"type": "prompt", "id": "p1", "message": "say hello"})
    session = vesk.request({"type": "get_state", "id": "g1"})[-1]["data"]["sessionFile"]
    with open(session, "rb") as f:
        before = f.read()
    folder, name = os.path.split(session)
    os.symlink(session, os.path.join(home, "link.html"))
    os.link(session, os.path.join(home, "hard.html"))
    # Relative to vesk's working folder (home), through "..".
    detour = os.path.join(os.path.relpath(folder, home), "..", os.path.basename(folder), name)
    refused = [(session, "the open session file"),
               (detour, "the open session file"),
               ("link.html", "the open session file"),
               ("hard.html", "the open session file"),
               (os.path.join(folder, "other.jsonl"), "a session file in the sessions folder")]
    for number, (target, what) in enumerate(refused):
        lines = vesk.request({"type": "export_html", "id": "x%d" % number, "outputPath": target})
        check(lines[-1] == {"type": "response", "id": "x%d" % number, "command": "export_html",
                            "success": False, "error": "export refused: the target is " + what},
              "export to %s: %r" % (target, lines[-1]))
    check(not os.path.exists(os.path.join(folder, "other.jsonl")), "no file made beside it")
    with open(session, "rb") as f:
        check(f.read() == before, "the session file is as it was")

    for number, target in enumerate(["page.html", session + ".html"]):
        lines = vesk.request({"type": "export_html", "id": "ok%d" % number, "outputPath": target})
        check(lines[-1]["success"] is True, "export to %s: %r" % (target, lines[-1]))
        with open(os.path.join(home, target)) as page:
            check("Hello there" in page.read(), "the page of %s" % target)
    code, _ = vesk.finish()
    check(code == 0, "exit code %r" % code)

    # The session still opens as the session it was.
    vesk = Vesk(vesk_program, home, ["--session", session])
    vesk.read()  # the header
    text = vesk.request({"type": "get_last_assistant_text", "id": "t"})[-1]["data"]["text"]
    check(text == "Hello there", "the conversation is back: %r" % text)
    code, _ = vesk.finish()
    check(code == 0, "exit code %r" % code)


def main():
    vesk_program, server_program, folder = (os.path.abspath(p) for p in sys.argv[1:4])
    # A folder of this run's own: two runs at once never share one.
    work = os.path.join(folder, str(os.getpid()))
    os.makedirs(work, exist_ok=True)
    server = FakeProvider(server_program)
    try:
        conversation(vesk_program, server, work)
        input_ends_during_prompt(vesk_program, server, work)
        aborts_and_queue_order(vesk_program, server, work)
        export_never_overwrites_a_session(vesk_program, server, work)
    finally:
        server.close()
    shutil.rmtree(work, ignore_errors=True)
    print("rpc client: all checks passed")


if __name__ == "__main__":
    main()
