#!/usr/bin/env bash
# What the attach plugin adds to the program it measures: the same program with and without
# QT_QPA_GENERIC_PLUGINS=performanceoverlay, RUNS times each under both render loops, its
# resident set and anonymous memory (/proc/PID/smaps_rollup) read SECONDS after it started.
# Prints the median and range of each, and the medians' difference.
# Usage: bench/footprint.sh [build directory] [runs] [program and arguments...]
#   default: build/, 9 runs, <build>/bin/overlay-example; TVX_FOOTPRINT_SECONDS (default 8).
#   Under Xvfb when no DISPLAY is set, with LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-9}
shift $(($# < 2 ? $# : 2))
program=("$@")
[ ${#program[@]} -gt 0 ] || program=("$build/bin/overlay-example")
seconds=${TVX_FOOTPRINT_SECONDS:-8}

if [ -z "${DISPLAY:-}" ] && [ -z "${TVX_FOOTPRINT_DISPLAYED:-}" ]; then
    . "$root/scripts/deps.sh"
    TVX_FOOTPRINT_DISPLAYED=1 tvx_with_display "$0" "$build" "$runs" "${program[@]}"
    exit
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT

# one LOOP WITH: one run; appends "LOOP WITH RSS_KB ANONYMOUS_KB".
one() {
    local loop=$1 with=$2 pid
    (
        export QSG_RENDER_LOOP=$loop QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
        unset QML2_IMPORT_PATH PERFORMANCE_OVERLAY
        if [ "$with" = with ]; then
            export QT_PLUGIN_PATH=$build/plugins QT_QPA_GENERIC_PLUGINS=performanceoverlay
        fi
        exec "${program[@]}"
    ) >/dev/null 2>&1 &
    pid=$!
    sleep "$seconds"
    if [ -r "/proc/$pid/smaps_rollup" ]; then
        echo "$loop $with $(awk '/^Rss:/{r=$2} /^Anonymous:/{a=$2} END{print r, a}' "/proc/$pid/smaps_rollup")" >>"$results"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

for ((i = 0; i < runs; ++i)); do
    for loop in basic threaded; do
        one "$loop" without &
        one "$loop" with &
    done
    wait
done

# The median and range of column COLUMN (3: RSS, 4: anonymous) of LOOP WITH, in MB.
stat() {
    awk -v loop="$1" -v with="$2" -v column="$3" '$1 == loop && $2 == with {print $column / 1024}' "$results" | sort -n |
        awk '{v[NR] = $1} END {if (NR == 0) {print "nan nan nan"; exit} m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f %.1f %.1f\n", m, v[1], v[NR]}'
}

echo "${program[*]}: $runs runs each, read after $seconds s; median (range) in MB"
printf '%-9s %-22s %-22s %-22s %-22s %s\n' loop "RSS without" "RSS with" "anon without" "anon with" "added (RSS, anon)"
for loop in basic threaded; do
    read -r rw rwl rwh <<<"$(stat "$loop" without 3)"
    read -r rp rpl rph <<<"$(stat "$loop" with 3)"
    read -r aw awl awh <<<"$(stat "$loop" without 4)"
    read -r ap apl aph <<<"$(stat "$loop" with 4)"
    printf '%-9s %-22s %-22s %-22s %-22s %s\n' "$loop" "$rw ($rwl..$rwh)" "$rp ($rpl..$rph)" "$aw ($awl..$awh)" \
        "$ap ($apl..$aph)" "$(awk -v a="$rp" -v b="$rw" -v c="$ap" -v d="$aw" 'BEGIN {printf "%.1f, %.1f", a - b, c - d}')"
done
