#!/usr/bin/env bash
# Runs one test program as ctest asks. The leak checker stops every thread at exit from a
# helper of its own, and that helper now and then fails by itself ("LeakSanitizer has
# encountered a fatal error", with no leak and no failed test before it): such a run is
# started once more, so that a test is red only for a fault of the program or a leak.
set -uo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
    "$@" 2>&1 | tee "$out"
    rc=${PIPESTATUS[0]}
    [ "$rc" -eq 0 ] && exit 0
    if [ "$attempt" -eq 1 ] &&
       grep -q 'LeakSanitizer has encountered a fatal error' "$out" &&
       ! grep -q -e '\[  FAILED  \]' -e 'ERROR: AddressSanitizer' -e 'ERROR: LeakSanitizer' \
                 -e 'runtime error:' "$out"; then
        echo "run-test: the leak checker failed by itself (exit $rc); running once more"
        continue
    fi
    exit "$rc"
done
