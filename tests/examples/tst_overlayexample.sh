#!/usr/bin/env bash
# The C++ example adds the overlay to its window and keeps running, with no QML error.
# Usage: tst_overlayexample.sh EXAMPLE QML_IMPORT_DIR
set -uo pipefail
example=$1
imports=$2
log=$(mktemp)
trap 'rm -f "$log"' EXIT

PERFORMANCE_OVERLAY=1 QML2_IMPORT_PATH="$imports" timeout 3 "$example" >"$log" 2>&1
rc=$?
if [ $rc -ne 124 ]; then
    echo "FAIL: the example exited with $rc before it was stopped:"; cat "$log"; exit 1
fi
if grep -Ei "error|not installed|is not a type|ReferenceError|TypeError" "$log"; then
    echo "FAIL: QML errors"; exit 1
fi

# Without the modules it says why and fails.
QML2_IMPORT_PATH=/nonexistent timeout 10 "$example" >"$log" 2>&1
rc=$?
if [ $rc -ne 1 ] || ! grep -q "Talvor.PerformanceOverlay" "$log"; then
    echo "FAIL: expected exit 1 naming the missing module, got $rc:"; cat "$log"; exit 1
fi
echo PASS
