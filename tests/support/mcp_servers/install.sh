#!/bin/bash
# Installs the MCP servers the tests talk to (pinned in package-lock.json beside this script) into
# the folder given, once: later calls find the stamp of the same lock file and return at once.
# Test programs running side by side wait for one another on a lock.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dest="$1"
mkdir -p "$dest"
exec 9>"$dest/.install-lock"
flock 9
stamp="$dest/.installed"
want="$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -d "$dest/node_modules" ]; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$dest/"
(cd "$dest" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
echo "$want" >"$stamp"
