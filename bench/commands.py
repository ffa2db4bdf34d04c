#!/usr/bin/env python3
"""The session commands from the keystroke to the frame: vesk runs in a pseudo-terminal of 200x60
(see bench/interactive.py) and the time is taken from the Enter that submits the command to the
first bytes of the frame that shows its result.

- /resume over 500 saved sessions of 1 MB each (500 MB) in the working directory's folder: the
  frame that shows the session list.
- /tree over a session of 50,000 entries: the frame that shows the tree view.

Targets: each under 300 ms. Usage: bench/commands.py [path/to/vesk] [--runs N]
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from interactive import Terminal  # noqa: E402

SESSIONS = 500
SESSION_BYTES = 1_000_000
TREE_ENTRIES = 50_000


def message_line(eid, parent, message):
    return json.dumps({"type": "message", "id": eid, "parentId": parent,
                       "timestamp": "2026-03-01T10:00:00.000Z", "message": message}) + "\n"


def round_messages(n):
    output = "line of tool output with some words in it\n" * 60
    return [
        {"role": "user", "content": [{"type": "text", "text": "step %d: go on" % n}]},
        {"role": "assistant", "content": [
            {"type": "text", "text": "Working on step %d." % n},
            {"type": "toolCall", "id": "c%d" % n, "name": "bash",
             "arguments": {"command": "cat file%d.txt" % n}}],
         "api": "openai-completions", "provider": "fake", "model": "fake-model",
         "stopReason": "toolUse"},
        {"role": "toolResult", "toolCallId": "c%d" % n, "toolName": "bash",
         "content": [{"type": "text", "text": output}], "isError": False},
    ]


def session_body(target_bytes):
    """Entries of rounds of a prompt, an answer with a tool call and its output."""
    lines, size, parent, n = [], 0, None, 0
    while size < target_bytes:
        n += 1
        for k, message in enumerate(round_messages(n)):
            eid = "%07x%d" % (n, k)
            line = message_line(eid, parent, message)
            lines.append(line)
            size += len(line)
            parent = eid
    return "".join(lines), parent


def header(sid, cwd):
    return json.dumps({"type": "session", "version": 3, "id": sid,
                       "timestamp": "2026-03-01T10:00:00.000Z", "cwd": cwd}) + "\n"


def write_resume_sessions(folder, cwd):
    body, leaf = session_body(SESSION_BYTES)
    os.makedirs(folder)
    for i in range(SESSIONS):
        sid = "00000000-0000-4000-8000-%012d" % i
        name = json.dumps({"type": "session_info", "id": "n%07d" % i, "parentId": leaf,
                           "timestamp": "2026-03-01T10:00:00.000Z",
                           "name": "bench session %d" % i}) + "\n"
        path = os.path.join(folder, "2026-03-01T10-%02d-%02d-000Z_%s.jsonl" % (i // 60, i % 60, sid))
        with open(path, "w") as f:
            f.write(header(sid, cwd) + body + name)


def write_tree_session(path):
    lines, parent, n, count = [], None, 0, 0
    while count < TREE_ENTRIES:
        n += 1
        for k, message in enumerate(round_messages(n)):
            if count == TREE_ENTRIES:
                break
            eid = "%07x%d" % (n, k)
            lines.append(message_line(eid, parent, message))
            parent = eid
            count += 1
    with open(path, "w") as f:
        f.write(header("6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8", "/bench"))
        f.writelines(lines)


def time_command(term, command, needle, runs):
    """Enter on the typed command to the first frame holding the needle; Escape closes it."""
    samples = []
    for _ in range(runs):
        term.type(command)
        time.sleep(0.3)
        mark = term.size()
        start = time.perf_counter()
        term.type(b"\r")
        seen = term.wait_for(needle, mark, timeout=60)
        samples.append((seen - start) * 1000)
        time.sleep(0.3)
        term.type(b"\x1b")
        time.sleep(0.3)
    return samples


def report(label, samples):
    samples.sort()
    print("%-40s median %7.1f ms   max %7.1f ms   (%d runs)" %
          (label, statistics.median(samples), samples[-1], len(samples)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vesk", nargs="?", default="build/release/vesk")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    vesk = os.path.abspath(args.vesk)
    if not os.access(vesk, os.X_OK):
        sys.exit("commands bench: no binary at %s (make release)" % vesk)

    sandbox = tempfile.mkdtemp(prefix="vesk-bench-commands-")
    try:
        agent = os.path.join(sandbox, "agent")
        os.makedirs(agent)
        with open(os.path.join(agent, "models.json"), "w") as f:
            json.dump({"providers": {"fake": {
                "baseUrl": "http://127.0.0.1:9/v1", "apiKey": "sk-bench",
                "api": "openai-completions", "models": [{"id": "fake-model"}]}}}, f)
        env = {"HOME": sandbox, "MIVO_CODING_AGENT_DIR": agent, "PATH": "/usr/bin:/bin",
               "TERM": "xterm-256color", "LANG": "C.UTF-8"}
        folder = os.path.join(agent, "sessions",
                              "--" + sandbox.lstrip("/").replace("/", "-") + "--")
        write_resume_sessions(folder, sandbox)
        term = Terminal([vesk, "--no-tools", "--no-context-files"], env, sandbox)
        term.wait_for(b"fake-model")
        time.sleep(0.3)
        samples = time_command(term, b"/resume", b"bench session %d" % (SESSIONS - 1), args.runs)
        term.stop()
        report("/resume over %d sessions (%d MB)" % (SESSIONS, SESSIONS * SESSION_BYTES // 10**6),
               samples)

        tree = os.path.join(sandbox, "tree.jsonl")
        write_tree_session(tree)
        term = Terminal([vesk, "--no-tools", "--no-context-files", "--session", tree], env,
                        sandbox)
        term.wait_for(b"fake-model", timeout=120)
        time.sleep(0.5)
        samples = time_command(term, b"/tree", b"user: ", args.runs)
        term.stop()
        report("/tree over %d entries (%.0f MB)" % (TREE_ENTRIES, os.path.getsize(tree) / 1e6),
               samples)
    finally:
        shutil.rmtree(sandbox, ignore_errors=True)


if __name__ == "__main__":
    main()
