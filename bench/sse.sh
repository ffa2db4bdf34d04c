#!/usr/bin/env bash
# End-to-end streaming cost: `vesk -p` against a local server that streams an answer of 20,000
# small chat-completions deltas as fast as the socket takes them. Reports vesk's wall time, CPU
# time and peak memory beside the time the server took to send the bytes. Targets: CPU time
# within 2x of the send time, peak memory under 20 MB. (Parser speed: bench_sse.)
# Usage: bench/sse.sh [path/to/vesk] [deltas] [runs]
set -euo pipefail
VESK=${1:-build/release/vesk}
DELTAS=${2:-20000}
RUNS=${3:-5}
[ -x "$VESK" ] || { echo "sse bench: no binary at $VESK (make release)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "sse bench: python3 missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "sse bench: /usr/bin/time missing" >&2; exit 1; }

SANDBOX=$(mktemp -d)
SERVER_PID=
cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
    rm -rf "$SANDBOX"
}
trap cleanup EXIT
export HOME="$SANDBOX" MIVO_CODING_AGENT_DIR="$SANDBOX/agent"
mkdir -p "$MIVO_CODING_AGENT_DIR"

# The server answers $RUNS requests, one connection each, and writes how long each send took.
cat >"$SANDBOX/server.py" <<'EOF'
import socket, sys, time
deltas, runs, portfile, timefile = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
common = b'{"id":"chatcmpl-7","object":"chat.completion.chunk","created":1700000000,"model":"m","choices":[{"index":0,"delta":{"content":"'
tail = b'"},"logprobs":null,"finish_reason":null}]}'
words = [b"The", b" function", b" returns", b" a", b" value", b" when", b" asked", b"."]
events = [b"data: " + common + words[i % len(words)] + tail + b"\n\n" for i in range(deltas)]
events.append(b'data: {"id":"c","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":20000,"total_tokens":20012}}\n\n')
events.append(b"data: [DONE]\n\n")
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(4)
open(portfile, "w").write(str(srv.getsockname()[1]))
with open(timefile, "w") as out:
    for _ in range(runs):
        conn, _ = srv.accept()
        data = b""
        while b"\r\n\r\n" not in data:
            data += conn.recv(65536)
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(body) < length:
            body += conn.recv(65536)
        start = time.perf_counter()
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n")
        sent = 0
        for e in events:
            conn.sendall(e)
            sent += len(e)
        conn.shutdown(socket.SHUT_WR)
        elapsed = time.perf_counter() - start
        out.write("%.6f %d\n" % (elapsed, sent))
        out.flush()
        conn.close()
EOF

python3 "$SANDBOX/server.py" "$DELTAS" "$RUNS" "$SANDBOX/port" "$SANDBOX/sendtimes" &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$SANDBOX/port" ] && break; sleep 0.05; done
PORT=$(cat "$SANDBOX/port")
cat >"$MIVO_CODING_AGENT_DIR/models.json" <<EOF
{"providers":{"bench":{"baseUrl":"http://127.0.0.1:$PORT/v1","apiKey":"k","api":"openai-completions","models":[{"id":"m"}]}}}
EOF

echo "sse end-to-end: vesk -p, $DELTAS deltas per answer, $RUNS runs"
for ((i = 1; i <= RUNS; i++)); do
    /usr/bin/time -f "%e %U %S %M" -o "$SANDBOX/time" \
        "$VESK" -p --no-session --no-tools --no-context-files hi >"$SANDBOX/out" 2>"$SANDBOX/err" ||
        { echo "run $i failed:"; cat "$SANDBOX/err"; exit 1; }
    read -r wall user sys rss <"$SANDBOX/time"
    for _ in $(seq 100); do [ "$(wc -l <"$SANDBOX/sendtimes")" -ge "$i" ] && break; sleep 0.02; done
    read -r send bytes < <(sed -n "${i}p" "$SANDBOX/sendtimes")
    printf 'run %d: wall %6.3f s  cpu %6.3f s (user %s, sys %s)  peak RSS %6d KB  server send %6.3f s for %d bytes  answer %d bytes\n' \
        "$i" "$wall" "$(awk "BEGIN{print $user + $sys}")" "$user" "$sys" "$rss" "$send" "$bytes" "$(wc -c <"$SANDBOX/out")"
done
