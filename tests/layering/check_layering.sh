#!/bin/sh
# The module order of src/ (src/modules.txt, top to bottom): a module may include its own headers
# and those of the modules below it, never one above it or beside it. Prints every include that
# breaks the order and fails. Usage: check_layering.sh [src-dir]
set -eu

cd "${1:-$(dirname "$0")/../../src}"
ORDER=$(grep -v '^#' modules.txt)

{
    # Every module folder, so one missing from the order is reported even without includes.
    for dir in */; do echo "MODULE ${dir%/}"; done
    grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' -- */ || true
} | awk -v order="$ORDER" '
BEGIN {
    n = split(order, names, /[[:space:]]+/)
    for (i = 1; i <= n; ++i) rank[names[i]] = i
    status = 0
}
$1 == "MODULE" {
    if (!($2 in rank)) {
        printf "src/%s/: module not in the layering order (src/modules.txt)\n", $2
        status = 1
    }
    next
}
{
    file = substr($0, 1, index($0, ":") - 1)
    split(file, parts, "/")
    module = parts[1]
    header = $0
    sub(/^[^"]*"/, "", header)
    sub(/".*$/, "", header)
    target = header
    sub(/\/.*$/, "", target)
    if (target == module || !(module in rank)) next
    if (!(target in rank)) {
        printf "src/%s: #include \"%s\": %s is not a module of the layering order\n", file, header, target
        status = 1
    } else if (rank[target] < rank[module]) {
        printf "src/%s: #include \"%s\" points up: %s is below %s\n", file, header, module, target
        status = 1
    }
}
END { exit status }'
