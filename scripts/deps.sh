# Sourced by the other scripts: installs the Debian packages named in "$@" that are
# missing, quietly, and does nothing when all are present. While another apt or dpkg holds
# their locks, it waits up to TVX_APT_LOCK_TIMEOUT seconds (default 600): apt-get waits for
# dpkg's lock itself, but not for the lock of the package lists that apt-get update takes.
tvx_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local timeout=${TVX_APT_LOCK_TIMEOUT:-600}
    echo "Installing: ${missing[*]} (waiting up to $timeout s for another apt or dpkg to finish)"
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    local deadline=$((SECONDS + timeout)) errors
    until errors=$(LC_ALL=C $sudo apt-get update -qq 2>&1); do
        if ! grep -q '^E: Could not get lock' <<<"$errors" || [ $SECONDS -ge $deadline ]; then
            echo "$errors" >&2
            return 1
        fi
        sleep 2
    done
    [ -z "$errors" ] || echo "$errors" >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "${missing[@]}" >/dev/null
}

# What building and running the module needs.
TVX_BUILD_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qtdeclarative5-dev qtdeclarative5-dev-tools
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qttest qmlscene
    libgl1-mesa-dev libgl1-mesa-dri libglx-mesa0
    libqt5svg5-dev libqt5quickwidgets5 fonts-dejavu-core
    xvfb xauth libbenchmark-dev dpkg-dev ccache
)

# Sets TVX_CMAKE_CACHE_OPTIONS to the CMake options that put ccache before the compiler, its
# cache kept across checkouts and runs in TVX_CCACHE_DIR (default
# /var/cache/talvor-performancemetrics/ccache, 2 GB at most): paths below the checkout are
# hashed relative to it, so that a clone elsewhere finds the same entries. TVX_CCACHE=0, no
# ccache, or a directory that cannot be written leaves it empty.
tvx_cmake_cache_options() {
    TVX_CMAKE_CACHE_OPTIONS=()
    [ "${TVX_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null || return 0
    local dir=${TVX_CCACHE_DIR:-/var/cache/talvor-performancemetrics/ccache} top
    mkdir -p "$dir" 2>/dev/null && [ -w "$dir" ] || return 0
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    local launcher="env;CCACHE_DIR=$dir;CCACHE_BASEDIR=$top;CCACHE_NOHASHDIR=1;CCACHE_MAXSIZE=2G;ccache"
    TVX_CMAKE_CACHE_OPTIONS=("-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "-DCMAKE_C_COMPILER_LAUNCHER=$launcher")
}

# What scripts/gles-build.sh needs on this machine to make its root with OpenGL ES Qt.
TVX_GLES_HOST_PACKAGES=(mmdebstrap)

# Runs "$@" on the current display, or when there is none on an Xvfb of its own, started
# with TVX_XVFB_ARGS as its arguments (default: a 1280x1024 screen of 24 bits, with GLX). Xvfb
# picks a display that no other server holds, unless TVX_XVFB_ARGS names one (":42 ...").
# Returns the command's status; 125 if the server does not start.
tvx_with_display() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
        return
    fi
    local args
    read -r -a args <<<"${TVX_XVFB_ARGS:--screen 0 1280x1024x24 +extension GLX}"
    local dir pid display= status=0 i
    dir=$(mktemp -d)
    : >"$dir/display"
    Xvfb -displayfd 3 -nolisten tcp "${args[@]}" 3>"$dir/display" 2>"$dir/log" &
    pid=$!
    for ((i = 0; i < 300; ++i)); do
        display=$(cat "$dir/display")
        [ -n "$display" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$display" ]; then
        echo "Xvfb ${args[*]}: did not start:" >&2
        cat "$dir/log" >&2
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        rm -rf "$dir"
        return 125
    fi
    DISPLAY=:$display "$@" || status=$?
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$dir"
    return $status
}

# The label of the tests that measure real frames: load from elsewhere can starve them. They
# alone are run a second time when they fail (tests/CMakeLists.txt).
TVX_RETRY_LABEL=frames

# tvx_ctest STAGE [VAR=value...] -- [ctest arguments...]
# Runs ctest in the current build directory under tvx_with_display, with VAR=value in the
# tests' environment. A failed test labelled $TVX_RETRY_LABEL runs once more, alone, and counts
# as passed if it passes then; any other failure stands. Each retry is told at once and, when
# TVX_RETRY_LOG names a file, appended to it as "STAGE: TEST passed on its retry" (or "failed
# on its retry too"). Returns 0 when every test passed, at once or on its retry.
tvx_ctest() {
    local stage=$1
    shift
    local vars=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        vars+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    local failed_log=Testing/Temporary/LastTestsFailed.log
    rm -f "$failed_log"
    tvx_with_display env "${vars[@]}" ctest "$@" && return 0
    # No list: ctest itself failed (no display, no tests), not a test.
    [ -s "$failed_log" ] || return 1
    local failed labelled test status=0 retry=() still=()
    mapfile -t failed < <(sed 's/^[0-9]*://' "$failed_log")
    labelled=$(ctest -N -L "^$TVX_RETRY_LABEL\$" | sed -n 's/^ *Test *#[0-9]*: //p')
    for test in "${failed[@]}"; do
        if grep -qxF -- "$test" <<<"$labelled"; then
            retry+=("$test")
        else
            echo "== $stage: $test failed, and is not one to run again (label $TVX_RETRY_LABEL)"
            status=1
        fi
    done
    [ ${#retry[@]} -eq 0 ] && return $status
    echo "== $stage: running again, alone: ${retry[*]}"
    local regex
    regex="^($(printf '%s\n' "${retry[@]}" | sed 's/[][\\.*+?(){}|^$]/\\&/g' | paste -sd '|'))\$"
    rm -f "$failed_log"
    tvx_with_display env "${vars[@]}" ctest --output-on-failure --timeout 300 -R "$regex" || true
    [ -f "$failed_log" ] && mapfile -t still < <(sed 's/^[0-9]*://' "$failed_log")
    local outcome
    for test in "${retry[@]}"; do
        if printf '%s\n' "${still[@]}" | grep -qxF -- "$test"; then
            outcome="failed on its retry too"
            status=1
        else
            outcome="passed on its retry"
        fi
        echo "== $stage: $test $outcome"
        [ -n "${TVX_RETRY_LOG:-}" ] && echo "$stage: $test $outcome" >>"$TVX_RETRY_LOG"
    done
    return $status
}

# Prints what $TVX_RETRY_LOG holds, or that no test needed its retry.
tvx_print_retries() {
    if [ -s "${TVX_RETRY_LOG:-}" ]; then
        echo "== Tests that needed their retry:"
        sed 's/^/   /' "$TVX_RETRY_LOG"
    else
        echo "== No test needed its retry."
    fi
}

# tvx_stage NAME COMMAND...: runs and times one stage of a script; a failure sets the
# caller's status to 1, and the script goes on with its next stage.
tvx_stage() {
    local name=$1 started=$SECONDS
    shift
    echo "== $name"
    if "$@"; then
        echo "== $name: passed in $((SECONDS - started)) s"
    else
        echo "== $name: FAILED after $((SECONDS - started)) s"
        status=1
    fi
}
