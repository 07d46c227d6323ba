#!/usr/bin/env bash
# Installs the build into a scratch prefix, and packages it and installs the package into
# a scratch dpkg root; after each, a fresh process imports both QML modules from there.
# The attach plugin, installed, finds the installed modules by itself, and the installed
# perfoverlay finds the plugin.
# Usage: tst_install.sh BUILD_DIR QT_QML_DIR_RELATIVE_TO_PREFIX QT_PLUGIN_DIR_RELATIVE_TO_PREFIX
set -euo pipefail
build=$1
qmlrel=$2
pluginrel=$3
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

cat > "$scratch/plain.qml" <<'QML'
import QtQuick 2.15
Rectangle { width: 200; height: 150; color: "steelblue" }
QML

# Attaches the overlay through the plugin in $1 (a Qt plugin directory) to qmlscene, for 10
# frames, in a process that knows no QML import path.
attach_from() {
    local out
    rm -f "$scratch/attach.json"
    out=$(env -u QML2_IMPORT_PATH -u QML_IMPORT_PATH QT_PLUGIN_PATH="$1" QT_QPA_GENERIC_PLUGINS=performanceoverlay \
        PERFORMANCE_OVERLAY_FRAMES=10 PERFORMANCE_OVERLAY_REPORT="$scratch/attach.json" \
        timeout 60 qmlscene "$scratch/plain.qml" 2>&1) || true
    grep -q '"frames": 10,' "$scratch/attach.json" 2>/dev/null || fail "attaching from $1: $out"
}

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
         "$pluginrel/generic/libtalvorperformanceattach.so" \
         "bin/perfoverlay"; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
import_from "$prefix/$qmlrel"
attach_from "$prefix/$pluginrel"
out=$(env -u QML2_IMPORT_PATH -u QT_PLUGIN_PATH timeout 60 "$prefix/bin/perfoverlay" --quiet --frames 10 \
    --report "$scratch/run.json" -- qmlscene "$scratch/plain.qml" 2>&1) || fail "perfoverlay -- qmlscene: $out"
grep -q '"exitCode": 0,' "$scratch/run.json" || fail "perfoverlay -- qmlscene: $(cat "$scratch/run.json")"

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
attach_from "$root/usr/$pluginrel"

echo "PASS"
