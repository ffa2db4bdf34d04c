#!/bin/sh
# The module check builds modules that call down, past a level too, and refuses a module that calls
# one above it, naming the function. Usage: module_check_test.sh <cmake> <generator> <c++> <work dir>
set -u
cmake=$1 generator=$2 cxx=$3 work=$4
fixture=$(dirname "$0")/fixtures/module_check
rm -rf "$work"

# $1: the compiler flags; the build's output goes to $work.log, its status is the function's
build() {
    "$cmake" -S "$fixture" -B "$work" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
        "-DCMAKE_CXX_FLAGS=$1" >"$work.log" 2>&1 &&
        "$cmake" --build "$work" --target modules >>"$work.log" 2>&1
}

if ! build ""; then
    echo "modules that call only down did not build:"; cat "$work.log"; exit 1
fi
if build "-DUPWARD_CALL"; then
    echo "a call from the bottom module up to the middle one was linked"; exit 1
fi
if ! grep -qE "undefined (reference to|symbol:) .?middle\(\)" "$work.log"; then
    echo "the upward call failed to build but the output does not name it:"; cat "$work.log"
    exit 1
fi
