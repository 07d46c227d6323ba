#!/usr/bin/env bash
# Installs the build into a scratch prefix, and packages it and installs the package into
# a scratch dpkg root; after each, a fresh process imports both QML modules from there.
# Usage: tst_install.sh BUILD_DIR QT_QML_DIR_RELATIVE_TO_PREFIX
set -euo pipefail
build=$1
qmlrel=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat > "$scratch/import.qml" <<'QML'
import QtQuick 2.15
import Talvor.PerformanceMetrics 1.0
import Talvor.PerformanceOverlay 1.0
Item {
    RenderingTimes { timerType: RenderingTimes.Trivial }
    CpuUsage {}
    TextureFromImage {}
    PerformanceOverlay {}
    Timer { running: true; interval: 100; onTriggered: { console.log("imported"); Qt.quit() } }
}
QML

# Imports both modules from $1 in a process that knows no other import path.
import_from() {
    local out
    out=$(env -u QML2_IMPORT_PATH -u QML_IMPORT_PATH QML2_IMPORT_PATH="$1" timeout 60 qmlscene "$scratch/import.qml" 2>&1) || true
    grep -q "imported" <<<"$out" || fail "importing from $1: $out"
}

echo "== cmake --install into a scratch prefix"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in "$qmlrel/Talvor/PerformanceMetrics/qmldir" \
         "$qmlrel/Talvor/PerformanceMetrics/libTalvorPerformanceMetrics.so" \
         "$qmlrel/Talvor/PerformanceMetrics/plugins.qmltypes" \
         "$qmlrel/Talvor/PerformanceOverlay/qmldir" \
         "bin/perfoverlay"; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
import_from "$prefix/$qmlrel"

echo "== Debian package"
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >/dev/null)
deb=$(ls "$scratch"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for dep in qml-module-qtquick2 libqt5quick5 libqt5qml5; do
    grep -q "$dep" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
# A scratch root that knows this machine's installed packages: dpkg checks the
# dependencies against them and must install without being forced.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
dpkg --root="$root" -i "$deb" >/dev/null || fail "dpkg -i"
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' qml-module-talvor-performancemetrics)" = "install ok installed" ] \
    || fail "package not installed"
import_from "$root/usr/$qmlrel"

echo "PASS"
