#!/usr/bin/env bash
# Each C++ example (and each recipe of docs/overlay.md) adds the overlay to its window and keeps running, with no QML error; without
# the modules it says why and still runs.
# Without the modules means as well without those a package may have installed in Qt's own QML
# directory: the example runs as a copy whose Qt lacks them (WITHOUT_MODULES, tests/shared).
# Usage: tst_overlayexample.sh QML_IMPORT_DIR WITHOUT_MODULES EXAMPLE...
set -uo pipefail
imports=$1
without_modules=$2
shift 2
log=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -f "$log"; rm -rf "$scratch"' EXIT

for example in "$@"; do
    name=$(basename "$example")
    PERFORMANCE_OVERLAY=1 QML2_IMPORT_PATH="$imports" timeout 3 "$example" >"$log" 2>&1
    rc=$?
    if [ $rc -ne 124 ]; then
        echo "FAIL: $name exited with $rc before it was stopped:"; cat "$log"; exit 1
    fi
    if grep -Ei "error|not installed|is not a type|ReferenceError|TypeError|No performance overlay" "$log"; then
        echo "FAIL: $name: QML errors"; exit 1
    fi

    if ! copy=$("$without_modules" "$scratch/$name" "$example"); then
        echo "FAIL: $name: cannot lay out a copy without the modules"; exit 1
    fi
    PERFORMANCE_OVERLAY=1 QML2_IMPORT_PATH=/nonexistent timeout 3 "$copy" >"$log" 2>&1
    rc=$?
    if [ $rc -ne 124 ] || ! grep -q "No performance overlay:.*Talvor.PerformanceOverlay" "$log"; then
        echo "FAIL: $name without the module: expected it to name the module and run on, got $rc:"; cat "$log"; exit 1
    fi
    echo "PASS: $name"
done
