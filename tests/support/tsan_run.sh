#!/bin/sh
# Runs one test command of the ThreadSanitizer build so that a race fails it wherever it happens:
# in the test program or in any program of the build it starts (vesk in a tmux pane, whose
# standard error and exit status nobody may read, or a child the test kills). Every such process
# inherits TSAN_OPTIONS and writes its reports into a folder of this test's own; the test fails
# if the folder is not empty afterwards, and the reports are printed.
# Usage: tsan_run.sh REPORT_DIR COMMAND [ARGUMENT...]
dir=$1
shift
rm -rf "$dir"
mkdir -p "$dir" || exit 1
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS }log_path=$dir/report second_deadlock_stack=1"
export TSAN_OPTIONS
"$@"
status=$?
for report in "$dir"/report*; do
    [ -f "$report" ] || continue
    echo "---- $report"
    cat "$report"
    [ "$status" -ne 0 ] || status=1
done
exit "$status"
