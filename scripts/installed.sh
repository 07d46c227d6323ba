#!/usr/bin/env bash
# Runs the tests of a build with the module's Debian package installed, as on a machine where
# a user has installed it: Qt then finds both QML modules and the attach plugin in its own
# directories, where the tests must not pick them up by mistake.
# The package is installed in a private mount namespace, over overlays of /usr, /etc and
# /var/lib/dpkg whose changes live in memory: nothing reaches the machine, and the namespace
# ends with the tests. Needs root (or CAP_SYS_ADMIN) and overlayfs.
# Usage: scripts/installed.sh [build directory] [ctest arguments...]
#   With no ctest arguments, the whole suite runs; a test labelled "frames" that fails runs
#   once more (tvx_ctest in scripts/deps.sh). Exit status: 0 when every test passed, 1 when
#   one did not, 2 when the package cannot be built or installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
. "$root/scripts/deps.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >/dev/null) || {
    echo "installed.sh: cannot build the package from $build" >&2
    exit 2
}
deb=$(ls "$scratch"/pkg/*.deb)
package=$(dpkg-deb -f "$deb" Package)
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    echo "installed.sh: $package is installed on this machine already" >&2
fi

export TVX_INSTALLED_DEB=$deb TVX_INSTALLED_SCRATCH=$scratch TVX_INSTALLED_BUILD=$build TVX_ROOT=$root
unshare --mount --propagation private bash -euo pipefail -c '
    mkdir -p "$TVX_INSTALLED_SCRATCH/layers"
    mount -t tmpfs tvx-installed "$TVX_INSTALLED_SCRATCH/layers"
    for dir in /usr /etc /var/lib/dpkg; do
        layer=$TVX_INSTALLED_SCRATCH/layers/$(echo "$dir" | tr / _)
        mkdir -p "$layer/upper" "$layer/work"
        mount -t overlay tvx-installed -o "lowerdir=$dir,upperdir=$layer/upper,workdir=$layer/work" "$dir"
    done
    dpkg --log=/dev/null -i "$TVX_INSTALLED_DEB" >/dev/null || { echo "installed.sh: dpkg -i $TVX_INSTALLED_DEB failed" >&2; exit 2; }
    echo "== $(dpkg-query -W -f="\${Package} \${Version}" "$(dpkg-deb -f "$TVX_INSTALLED_DEB" Package)") installed in a private mount namespace"
    . "$TVX_ROOT/scripts/deps.sh"
    cd "$TVX_INSTALLED_BUILD"
    tvx_ctest installed -- "$@"
' installed.sh "$@"
