#!/usr/bin/env bash
# Builds the module against Debian 12's OpenGL ES build of Qt and runs its timing tests there,
# under Xvfb. That Qt replaces the desktop one, so it lives in a Debian root of its own, made
# once with mmdebstrap and kept as a tarball; each run unpacks it afresh, builds the work tree
# in it and removes it. Everything mounted for the run lives in a private mount and process
# namespace, so nothing stays mounted or running when the script ends, however it ends.
#
# Usage: scripts/gles-build.sh [CTEST_REGEX]     (as root; through sudo otherwise)
#   CTEST_REGEX               the tests to run (default: the render timer and rendering times
#                             tests, and the runner's OpenGL ES runs, as CI runs them)
#   TVX_GLES_CACHE            where the root's tarball is kept
#                             (default /var/cache/talvor-performancemetrics/gles)
#   TVX_GLES_MIRROR           the Debian mirror (default http://deb.debian.org)
#   TVX_GLES_TARGETS          what to build (default: the programs of the default tests;
#                             "all" for everything)
#   TVX_GLES_JOBS             build jobs (default: the processors, at most 6)
#   TVX_GLES_KEEP=1           keep the unpacked root and its build for a look afterwards
# Exit codes: 0 built and the tests passed, 1 the build or a test failed, 2 wrong use.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/.." && pwd)
. "$here/deps.sh"

# mmdebstrap, chroot and mount namespaces need root.
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "gles-build.sh: needs root, or sudo" >&2; exit 2; }
    exec sudo --preserve-env=TVX_GLES_CACHE,TVX_GLES_MIRROR,TVX_GLES_TARGETS,TVX_GLES_JOBS,TVX_GLES_KEEP bash "$0" "$@"
fi
[ $# -le 1 ] || { echo "usage: scripts/gles-build.sh [CTEST_REGEX]" >&2; exit 2; }
tests=${1:-^(tst_rendertimer|tst_renderingtimes|tst_perfoverlay_es)}
# What those tests run: the tests' programs bring the plugins and the runner with them.
targets=${TVX_GLES_TARGETS:-tst_rendertimer tst_renderingtimes tst_perfoverlay}
cache=${TVX_GLES_CACHE:-/var/cache/talvor-performancemetrics/gles}
mirror=${TVX_GLES_MIRROR:-http://deb.debian.org}
jobs=${TVX_GLES_JOBS:-$(nproc)}
[ "$jobs" -le 6 ] || jobs=6

tvx_install_packages "${TVX_GLES_HOST_PACKAGES[@]}"

# What the root holds: Debian's OpenGL ES Qt, named explicitly wherever a package accepts
# either variant, and what the build and its tests need beside it.
packages=(
    build-essential cmake ninja-build pkg-config
    qtbase5-gles-dev libqt5gui5-gles libqt5quick5-gles libqt5quickparticles5-gles
    qtdeclarative5-dev qtdeclarative5-dev-tools libqt5svg5-dev
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qttest
    libgl1-mesa-dri libegl-mesa0 libgles2 fonts-dejavu-core xvfb xauth
)
sources=(
    "deb $mirror/debian bookworm main"
    "deb $mirror/debian bookworm-updates main"
    "deb $mirror/debian-security bookworm-security main"
)
key=$(printf '%s\n' "${sources[@]}" "${packages[@]}" | sha256sum | cut -c1-16)
tarball=$cache/bookworm-gles-$key.tar

started=$(date +%s)
if [ ! -f "$tarball" ]; then
    echo "== Making the Debian 12 root with OpenGL ES Qt (once; kept in $cache)"
    mkdir -p "$cache"
    # mmdebstrap writes a tarball for a name that ends in .tar; it is moved in place once whole.
    partial=$cache/partial-$$.tar
    trap 'rm -f "$partial"' EXIT
    include=$(IFS=,; echo "${packages[*]}")
    # In a mount namespace of its own: whatever it mounts in the root goes with it.
    unshare --mount --propagation private \
        mmdebstrap --quiet --mode=root --variant=apt --include="$include" bookworm "$partial" "${sources[@]}" </dev/null
    mv "$partial" "$tarball"
    trap - EXIT
    # Roots made for other package lists are not used again.
    find "$cache" -maxdepth 1 -name 'bookworm-gles-*.tar' ! -name "${tarball##*/}" -delete
    echo "== Made the root in $(( $(date +%s) - started )) s"
fi

root=$(mktemp -d /var/tmp/tvx-gles-root.XXXXXX)
cleanup() {
    if [ "${TVX_GLES_KEEP:-0}" = 1 ]; then
        echo "== The root stays in $root (build in $root/build)"
    else
        # Nothing is mounted on the root outside the namespace, which has ended by now.
        rm -rf --one-file-system "$root"
    fi
}
trap cleanup EXIT
unpacking=$(date +%s)
tar -xf "$tarball" -C "$root"
mkdir -p "$root/src" "$root/build"
echo "== Unpacked the root in $(( $(date +%s) - unpacking )) s"

# Run inside the root: configure, build what the tests need, run them under Xvfb.
cat > "$root/run.sh" <<EOF
set -eu
export HOME=/build LANG=C.UTF-8
cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_BENCHMARKS=OFF >/dev/null
echo "== Qt in the root: \$(dpkg-query -W -f='\${Package} \${Version}' libqt5gui5-gles)"
start=\$(date +%s)
cmake --build /build -j$jobs --target $targets
echo "== Built in \$(( \$(date +%s) - start )) s"
cd /build
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j$(( jobs < 4 ? jobs : 4 )) -R '$tests'
EOF

# The namespace's first process is unshare's child: when it ends, every process left in the
# namespace is killed and every mount made in it goes.
status=0
unshare --mount --pid --fork --kill-child --propagation private bash -euc '
    root=$1 source=$2
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    mount -t tmpfs tmpfs "$root/dev/shm"
    mount --bind "$source" "$root/src"
    mount -o remount,bind,ro "$root/src"
    chroot "$root" /bin/sh /run.sh
' gles-root "$root" "$source" || status=$?
echo "== Done in $(( $(date +%s) - started )) s: $([ $status -eq 0 ] && echo passed || echo "failed ($status)")"
[ $status -eq 0 ] || exit 1
