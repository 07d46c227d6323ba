#!/usr/bin/env bash
# Installs what is missing, builds the module and its tests, and runs every test; then the
# tests that find modules by name again with the module's Debian package installed, in a
# private mount namespace (scripts/installed.sh); then the build against Debian's OpenGL ES Qt
# (scripts/gles-build.sh); then the suite under AddressSanitizer + UndefinedBehaviorSanitizer
# and the threaded-render-loop tests under ThreadSanitizer (scripts/sanitizers.sh). The two
# sanitizer trees are built in the background, at the lowest priority, while the plain suite
# and the stages after it run, so that they take only processor time the tests leave.
# TVX_SKIP_SANITIZERS=1 skips the sanitizers, TVX_SKIP_GLES=1 the OpenGL ES build,
# TVX_SKIP_INSTALLED=1 the package stage, which also goes when this process may not make a
# mount namespace. Compilers run through ccache when it is there (TVX_CCACHE=0 turns it off;
# scripts/deps.sh says where the cache is).
# Only the tests that measure real frames (label "frames") run again when they fail: a loaded
# machine can starve them. The end tells which tests needed that retry, in every stage, and
# how long each stage took.
# Every stage runs; the exit status is non-zero if any failed. TVX_JOBS sets how many build
# and test jobs run at once (default: one per processor).
# Usage: scripts/test.sh [build directory]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
. "$root/scripts/deps.sh"
tvx_install_packages "${TVX_BUILD_PACKAGES[@]}"
export TVX_RETRY_LOG
TVX_RETRY_LOG=$(mktemp)
trap 'rm -f "$TVX_RETRY_LOG"' EXIT
status=0
jobs=${TVX_JOBS:-$(nproc)} # build and test jobs at once, here and in scripts/sanitizers.sh

tvx_cmake_cache_options

build_plain() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${TVX_CMAKE_CACHE_OPTIONS[@]}" >/dev/null || return
    cmake --build "$build" -j "$jobs"
}

plain() {
    (cd "$build" && tvx_ctest plain -- --output-on-failure --timeout 300 -j "$jobs")
}

# The sanitizer trees, built one after the other at the idle scheduling and I/O classes (a
# test's threads take the processor from them at once), their output kept for the stage that
# waits for them.
sanitizer_log=
sanitizer_builder=
sanitizers_built=0
start_sanitizer_builds() {
    sanitizer_log=$(mktemp)
    TVX_SANITIZERS_STEP=build chrt --idle 0 ionice -c 3 bash "$root/scripts/sanitizers.sh" all >"$sanitizer_log" 2>&1 &
    sanitizer_builder=$!
}

# Waits for the background builds; their output is shown when they failed.
sanitizer_builds() {
    local result=0
    wait "$sanitizer_builder" || result=$?
    grep '^== ' "$sanitizer_log" || true
    [ $result -eq 0 ] || cat "$sanitizer_log"
    rm -f "$sanitizer_log"
    [ $result -eq 0 ] && sanitizers_built=1
    return $result
}

# With the package installed, Qt finds the modules in its own directories too: a test that
# fakes their absence, or registers types under their names, must not be misled.
installed() {
    bash "$root/scripts/installed.sh" "$build" --output-on-failure --timeout 300 -j "$jobs" -L '^modules$'
}

started=$SECONDS
tvx_stage "Release build" build_plain
if [ "${TVX_SKIP_SANITIZERS:-0}" != 1 ]; then
    start_sanitizer_builds
fi
tvx_stage "Release build: tests" plain
if [ "${TVX_SKIP_INSTALLED:-0}" = 1 ]; then
    echo "== With the package installed: skipped (TVX_SKIP_INSTALLED=1)"
elif ! unshare --mount true 2>/dev/null; then
    echo "== With the package installed: skipped (no private mount namespace for this user)"
else
    tvx_stage "With the package installed" installed
fi
# The module built against Debian's OpenGL ES build of Qt, in a Debian root of its own, and the
# tests that measure OpenGL ES contexts run there: the render timer's, the rendering times'
# and the runner's (scripts/gles-build.sh; TVX_SKIP_GLES=1 skips).
if [ "${TVX_SKIP_GLES:-0}" = 1 ]; then
    echo "== Against the OpenGL ES build of Qt: skipped (TVX_SKIP_GLES=1)"
else
    tvx_stage "Against the OpenGL ES build of Qt" bash "$root/scripts/gles-build.sh" '^(tst_rendertimer|tst_renderingtimes|tst_perfoverlay_es)'
fi
if [ "${TVX_SKIP_SANITIZERS:-0}" != 1 ]; then
    tvx_stage "Sanitizer builds (in the background since the plain tests began)" sanitizer_builds
    if [ $sanitizers_built = 1 ]; then
        tvx_stage "Sanitizers" env TVX_SANITIZERS_STEP=test bash "$root/scripts/sanitizers.sh" all
    fi
fi
tvx_print_retries
echo "== All stages in $((SECONDS - started)) s"
exit $status
