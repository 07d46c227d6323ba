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
#   TVX_GLES_MIRROR           the base URL of a Debian mirror that serves debian/ and
#                             debian-security/ (default: what this machine's apt sources name
#                             for bookworm main, bookworm-updates and bookworm-security)
#   TMPDIR                    where the root is made, unpacked and built (default /var/tmp):
#                             about 1 GB, on a file system that may run programs (not noexec)
#   TVX_XVFB_ARGS             the tests' Xvfb arguments, as for the other scripts, a display
#                             first to choose it (":42 -screen 0 800x600x24"); unset, the
#                             tests run under xvfb-run -a on a 1280x1024x24 screen
#   TVX_GLES_TARGETS          what to build (default: the programs of the default tests;
#                             "all" for everything)
#   TVX_GLES_JOBS             build jobs (default: the processors, at most 6)
#   TVX_GLES_KEEP=1           keep the unpacked root and its build for a look afterwards
#   TVX_APT_LOCK_TIMEOUT      seconds to wait for another apt or dpkg to finish before
#                             installing mmdebstrap (default 600)
# The root is made from Debian's package registry, through any proxy this machine's apt is
# configured with (Acquire::http::Proxy and the like).
# Exit codes: 0 built and the tests passed, 1 the build or a test failed, 2 wrong use, 3 the
# root could not be made or unpacked (mmdebstrap or its installation, the registry, the
# directory or file system it goes to).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/.." && pwd)
. "$here/deps.sh"

# mmdebstrap, chroot and mount namespaces need root. A set-user-ID sudo never sees TMPDIR (the
# C library drops it), so it is handed on as an argument of env.
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "gles-build.sh: needs root, or sudo" >&2; exit 2; }
    exec sudo --preserve-env=TVX_GLES_CACHE,TVX_GLES_MIRROR,TVX_GLES_TARGETS,TVX_GLES_JOBS,TVX_GLES_KEEP,TVX_XVFB_ARGS,TVX_APT_LOCK_TIMEOUT,http_proxy,https_proxy,no_proxy \
        env ${TMPDIR:+"TMPDIR=$TMPDIR"} bash "$0" "$@"
fi
[ $# -le 1 ] || { echo "usage: scripts/gles-build.sh [CTEST_REGEX]" >&2; exit 2; }
tests=${1:-^(tst_rendertimer|tst_renderingtimes|tst_perfoverlay_es)}
# What those tests run: the tests' programs bring the plugins and the runner with them.
targets=${TVX_GLES_TARGETS:-tst_rendertimer tst_renderingtimes tst_perfoverlay}
cache=${TVX_GLES_CACHE:-/var/cache/talvor-performancemetrics/gles}
jobs=${TVX_GLES_JOBS:-$(nproc)}
[ "$jobs" -le 6 ] || jobs=6

fail() {
    echo "gles-build.sh: $2" >&2
    exit "$1"
}

# Prints "SUITE URI" for each suite of each entry of this machine's apt sources that serves
# Debian packages ("deb") of the main component, in the order apt reads them: the one-line
# sources.list, then the *.list and *.sources files of sources.list.d by name.
machine_sources() {
    local list parts files=()
    eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
    [ -f "$list" ] && files+=("$list")
    if [ -d "$parts" ]; then
        local file
        while IFS= read -r file; do
            files+=("$file")
        done < <(LC_ALL=C find "$parts" -maxdepth 1 -type f \( -name '*.list' -o -name '*.sources' \) | LC_ALL=C sort)
    fi
    [ ${#files[@]} -gt 0 ] || return 0
    awk '
        function has(list, word,   n, i, w) {
            n = split(list, w, /[ \t]+/)
            for (i = 1; i <= n; ++i) if (w[i] == word) return 1
            return 0
        }
        function entry(types, uris, suites, components, enabled,   n, i, s, u) {
            if (!has(types, "deb") || !has(components, "main") || tolower(enabled) == "no") return
            split(uris, u, /[ \t]+/)
            n = split(suites, s, /[ \t]+/)
            sub(/\/+$/, "", u[1])
            for (i = 1; i <= n; ++i) if (s[i] != "" && u[1] != "") print s[i], u[1]
        }
        function stanza() {
            if (f["types"] != "") entry(f["types"], f["uris"], f["suites"], f["components"], f["enabled"])
            delete f
            field = ""
        }
        FNR == 1 { if (deb822) stanza(); deb822 = FILENAME ~ /\.sources$/ }
        # One entry a line: "deb [options] URI SUITE COMPONENT...".
        !deb822 {
            sub(/#.*/, "")
            if (NF < 4) next
            i = 2
            if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) ++i; ++i }
            components = ""
            for (j = i + 2; j <= NF; ++j) components = components " " $j
            entry($1, $i, $(i + 1), components, "yes")
            next
        }
        # deb822: fields in stanzas, a blank line between them; a continuation line starts
        # with a space.
        /^#/ { next }
        /^[ \t]*$/ { stanza(); next }
        /^[ \t]/ { if (field != "") f[field] = f[field] " " $0; next }
        {
            field = tolower(substr($0, 1, index($0, ":") - 1))
            value = substr($0, index($0, ":") + 1)
            sub(/^[ \t]+/, "", value)
            sub(/[ \t]+$/, "", value)
            f[field] = value
        }
        END { if (deb822) stanza() }
    ' "${files[@]}" | sed 's/[ \t][ \t]*/ /g; s/^ //'
}

# The sources the root is made from: the mirror named, or those of this machine.
if [ -n "${TVX_GLES_MIRROR:-}" ]; then
    sources=(
        "deb ${TVX_GLES_MIRROR%/}/debian bookworm main"
        "deb ${TVX_GLES_MIRROR%/}/debian bookworm-updates main"
        "deb ${TVX_GLES_MIRROR%/}/debian-security bookworm-security main"
    )
else
    known=$(machine_sources)
    sources=()
    for suite in bookworm bookworm-updates bookworm-security; do
        uri=$(awk -v suite="$suite" '$1 == suite { print $2; exit }' <<<"$known")
        [ -z "$uri" ] || sources+=("deb $uri $suite main")
    done
    case ${sources[0]:-} in
        "deb "*" bookworm main") ;;
        *) fail 2 "no apt source of this machine serves Debian 12 (bookworm) main: name a mirror in TVX_GLES_MIRROR" ;;
    esac
fi
# apt's proxies on this machine, for mmdebstrap's apt, which reads no configuration of the
# machine's own.
aptopts=()
while IFS= read -r option; do
    aptopts+=("--aptopt=$option")
done < <(apt-config dump | grep -E '^Acquire::(http|https|ftp)::Proxy' || true)

# What the root holds: Debian's OpenGL ES Qt, named explicitly wherever a package accepts
# either variant, what the build and its tests need beside it, and file for cpack -G DEB
# (dpkg-shlibdeps asks it what each installed file is).
packages=(
    build-essential cmake ninja-build pkg-config file
    qtbase5-gles-dev libqt5gui5-gles libqt5quick5-gles libqt5quickparticles5-gles
    qtdeclarative5-dev qtdeclarative5-dev-tools libqt5svg5-dev
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qttest
    libgl1-mesa-dri libegl-mesa0 libgles2 fonts-dejavu-core xvfb xauth
)
key=$(printf '%s\n' "${sources[@]}" "${packages[@]}" | sha256sum | cut -c1-16)
tarball=$cache/bookworm-gles-$key.tar

# Where the root is made and unpacked: its programs run there, so not on a file system mounted
# noexec. Its /dev is this machine's, mounted over it, so one without device nodes (nodev) does.
tmp=${TMPDIR:-/var/tmp}
[ -d "$tmp" ] || fail 3 "no directory $tmp (TMPDIR) to make the root in"
case ,$(findmnt -n -o OPTIONS --target "$tmp"), in
    *,noexec,*) fail 3 "$tmp (TMPDIR) is on a file system mounted noexec, where the root's programs cannot run: set TMPDIR to another directory" ;;
esac

started=$SECONDS
step=$SECONDS
tvx_install_packages "${TVX_GLES_HOST_PACKAGES[@]}" || fail 3 "could not install ${TVX_GLES_HOST_PACKAGES[*]}"
echo "== Host packages (${TVX_GLES_HOST_PACKAGES[*]}) ready in $((SECONDS - step)) s"

if [ ! -f "$tarball" ]; then
    echo "== Making the Debian 12 root with OpenGL ES Qt (once; kept in $cache), from:"
    printf '   %s\n' "${sources[@]}"
    step=$SECONDS
    mkdir -p "$cache" || fail 3 "cannot make $cache"
    # mmdebstrap writes a tarball for a name that ends in .tar; it is moved in place once whole.
    partial=$cache/partial-$$.tar
    trap 'rm -f "$partial"' EXIT
    include=$(IFS=,; echo "${packages[*]}")
    # In a mount namespace of its own: whatever it mounts in the root goes with it. Its apt
    # locks only the new root, never this machine's dpkg. The proxies it was given stay out
    # of the tarball.
    TMPDIR=$tmp unshare --mount --propagation private \
        mmdebstrap --quiet --mode=root --variant=apt --include="$include" "${aptopts[@]}" \
        --customize-hook='rm -f "$1/etc/apt/apt.conf.d/99mmdebstrap"' \
        bookworm "$partial" "${sources[@]}" </dev/null ||
        fail 3 "mmdebstrap could not make the root"
    mv "$partial" "$tarball" || fail 3 "cannot keep the root in $tarball"
    trap - EXIT
    echo "== Made the root in $((SECONDS - step)) s ($(du -h "$tarball" | cut -f1))"
fi
# A root's time is its last use. Those of other package lists go once unused for a day, not
# at once: work trees of other branches share the cache, and would make theirs again each
# run, or lose theirs while unpacking it. So do pieces that a run killed left.
touch "$tarball"
find "$cache" -maxdepth 1 \( -name 'bookworm-gles-*.tar' -o -name 'partial-*.tar' \) \
    ! -name "${tarball##*/}" -mtime +0 -delete

root=$(mktemp -d "$tmp/tvx-gles-root.XXXXXX") || fail 3 "cannot make a directory in $tmp (TMPDIR)"
cleanup() {
    if [ "${TVX_GLES_KEEP:-0}" = 1 ]; then
        echo "== The root stays in $root (build in $root/build; mount the source on $root/src to build there again)"
    else
        # Nothing is mounted on the root outside the namespace, which has ended by now.
        local removing=$SECONDS
        rm -rf --one-file-system "$root"
        echo "== Removed the root in $((SECONDS - removing)) s"
    fi
}
trap cleanup EXIT
step=$SECONDS
tar -xf "$tarball" -C "$root" || fail 3 "cannot unpack $tarball in $root"
mkdir -p "$root/src" "$root/build"
echo "== Unpacked the root in $root in $((SECONDS - step)) s"

# Run inside the root, with an environment of its own (nothing of this machine's, such as a
# TMPDIR, means anything there): configure, build what the tests need, run them under Xvfb.
cat > "$root/run.sh" <<'EOF'
set -euo pipefail
jobs=$1 tests=$2
shift 2
echo "== Qt in the root: $(dpkg-query -W -f='${Package} ${Version}' libqt5gui5-gles)"
step=$SECONDS
cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_BENCHMARKS=OFF >/dev/null
echo "== Configured in $((SECONDS - step)) s"
step=$SECONDS
cmake --build /build -j"$jobs" --target "$@"
echo "== Built in $((SECONDS - step)) s"
cd /build
step=$SECONDS
status=0
if [ -n "${TVX_XVFB_ARGS:-}" ]; then
    . /src/scripts/deps.sh
    tvx_with_display ctest --output-on-failure -j$((jobs < 4 ? jobs : 4)) -R "$tests" || status=$?
else
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j$((jobs < 4 ? jobs : 4)) -R "$tests" || status=$?
fi
echo "== Tested in $((SECONDS - step)) s"
exit $status
EOF

# The namespace's first process is unshare's child: when it ends, every process left in the
# namespace is killed and every mount made in it goes. A mount that fails is the root's
# fault (3); the run's own failures are the build's or the tests' (1).
status=0
# shellcheck disable=SC2086 # the targets are words
unshare --mount --pid --fork --kill-child --propagation private bash -euc '
    root=$1 source=$2
    shift 2
    {
        mount -t proc proc "$root/proc" &&
        mount --rbind /dev "$root/dev" &&
        mount -t tmpfs tmpfs "$root/tmp" &&
        mount -t tmpfs tmpfs "$root/dev/shm" &&
        mount --bind "$source" "$root/src" &&
        mount -o remount,bind,ro "$root/src"
    } || exit 3
    chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
        HOME=/build LANG=C.UTF-8 ${TVX_XVFB_ARGS:+"TVX_XVFB_ARGS=$TVX_XVFB_ARGS"} \
        bash /run.sh "$@" || exit 1
' gles-root "$root" "$source" "$jobs" "$tests" $targets || status=$?
case $status in
    0) outcome=passed ;;
    3) outcome="failed: the root's mounts could not be made" ;;
    *) outcome="failed ($status)"; status=1 ;;
esac
echo "== Done in $((SECONDS - started)) s: $outcome"
exit $status
