#!/usr/bin/env bash
# Installs the build into a scratch prefix, and packages it and installs the package into
# a scratch dpkg root; after each, a fresh process imports both QML modules from there.
# The attach plugin, installed, finds the installed modules by itself, and the installed
# perfoverlay finds the plugin; a CMake project and pkg-config find the install's directories,
# wherever the prefix lies; the package carries its copyright and changelog.
# qmlscene runs as a copy whose Qt lacks the modules in its own QML directory (WITHOUT_MODULES,
# tests/shared): where the package is installed on this machine, they must come from the
# scratch install all the same.
# Usage: tst_install.sh BUILD_DIR QT_QML_DIR_RELATIVE_TO_PREFIX QT_PLUGIN_DIR_RELATIVE_TO_PREFIX WITHOUT_MODULES
set -euo pipefail
build=$1
qmlrel=$2
pluginrel=$3
without_modules=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
qmlscene=$("$without_modules" "$scratch/qt" qmlscene) || fail "cannot lay out qmlscene without the modules"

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
# frames redrawn without pause (the scene stands still), in a process that knows no QML import path.
attach_from() {
    local out
    rm -f "$scratch/attach.json"
    out=$(env -u QML2_IMPORT_PATH -u QML_IMPORT_PATH QT_PLUGIN_PATH="$1" QT_QPA_GENERIC_PLUGINS=performanceoverlay \
        PERFORMANCE_OVERLAY_FRAMES=10 PERFORMANCE_OVERLAY_CONTINUOUS=1 PERFORMANCE_OVERLAY_REPORT="$scratch/attach.json" \
        timeout 60 "$qmlscene" "$scratch/plain.qml" 2>&1) || true
    grep -q '"frames": 10,' "$scratch/attach.json" 2>/dev/null || fail "attaching from $1: $out"
}

# Imports both modules from $1 in a process that knows no other import path.
import_from() {
    local out
    out=$(env -u QML2_IMPORT_PATH -u QML_IMPORT_PATH QML2_IMPORT_PATH="$1" timeout 60 "$qmlscene" "$scratch/import.qml" 2>&1) || true
    grep -q "imported" <<<"$out" || fail "importing from $1: $out"
}

# A project of its own finds the install under the prefix $1 with find_package, and
# pkg-config finds it there too: both name its QML import and plugin directories, which must be
# $1/$qmlrel and $1/$pluginrel.
cat > "$scratch/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(UsesPerformanceMetrics LANGUAGES CXX)
find_package(TalvorPerformanceMetrics 1.0 REQUIRED)
message(STATUS "qml: ${TalvorPerformanceMetrics_QML_IMPORT_DIR}")
message(STATUS "plugins: ${TalvorPerformanceMetrics_PLUGIN_DIR}")
message(STATUS "perfoverlay: ${TalvorPerformanceMetrics_PERFOVERLAY}")
CMAKE
found_under() {
    local out pc qml plugins
    rm -rf "$scratch/consumer"
    out=$(cmake -S "$scratch" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$1" 2>&1) || fail "find_package under $1: $out"
    qml=$(sed -n 's/^-- qml: //p' <<<"$out")
    plugins=$(sed -n 's/^-- plugins: //p' <<<"$out")
    [ "$(realpath "$qml")" = "$(realpath "$1/$qmlrel")" ] || fail "find_package under $1 gives QML directory $qml"
    [ "$(realpath "$plugins")" = "$(realpath "$1/$pluginrel")" ] || fail "find_package under $1 gives plugin directory $plugins"
    [ -x "$(sed -n 's/^-- perfoverlay: //p' <<<"$out")" ] || fail "find_package under $1: no perfoverlay: $out"
    pc=$(dirname "$(find "$1" -name talvor-performancemetrics.pc)")
    qml=$(PKG_CONFIG_PATH=$pc pkg-config --variable=qml_import_dir talvor-performancemetrics) || fail "pkg-config under $1"
    plugins=$(PKG_CONFIG_PATH=$pc pkg-config --variable=plugin_dir talvor-performancemetrics)
    [ "$(realpath "$qml")" = "$(realpath "$1/$qmlrel")" ] || fail "pkg-config under $1 gives QML directory $qml"
    [ "$(realpath "$plugins")" = "$(realpath "$1/$pluginrel")" ] || fail "pkg-config under $1 gives plugin directory $plugins"
}

echo "== cmake --install into a scratch prefix"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in "$qmlrel/Talvor/PerformanceMetrics/qmldir" \
         "$qmlrel/Talvor/PerformanceMetrics/libTalvorPerformanceMetrics.so" \
         "$qmlrel/Talvor/PerformanceMetrics/plugins.qmltypes" \
         "$qmlrel/Talvor/PerformanceOverlay/qmldir" \
         "$pluginrel/generic/libtalvorperformanceattach.so" \
         "bin/perfoverlay" \
         "share/man/man1/perfoverlay.1.gz"; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
import_from "$prefix/$qmlrel"
attach_from "$prefix/$pluginrel"
# The manual page reads without a warning.
warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/perfoverlay.1.gz" 2>&1 >/dev/null) || fail "man: $warnings"
[ -z "$warnings" ] || fail "man page warnings: $warnings"
found_under "$prefix"
# Moved elsewhere, the install is found where it now lies.
mv "$prefix" "$scratch/moved"
found_under "$scratch/moved"
mv "$scratch/moved" "$prefix"
out=$(env -u QML2_IMPORT_PATH -u QT_PLUGIN_PATH timeout 60 "$prefix/bin/perfoverlay" --quiet --continuous --frames 10 \
    --report "$scratch/run.json" -- "$qmlscene" "$scratch/plain.qml" 2>&1) || fail "perfoverlay -- qmlscene: $out"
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
[ -e "$root/usr/share/man/man1/perfoverlay.1.gz" ] || fail "the package has no manual page"
import_from "$root/usr/$qmlrel"
attach_from "$root/usr/$pluginrel"
found_under "$root/usr"

# Debian's documentation: the licence in the copyright file, the changelog at the package's version.
doc=$root/usr/share/doc/qml-module-talvor-performancemetrics
grep -q '^License: BSD-3-Clause$' "$doc/copyright" || fail "copyright: $(cat "$doc/copyright" 2>&1)"
grep -q '^ Redistribution and use in source and binary forms' "$doc/copyright" || fail "copyright lacks the licence text"
version=$(dpkg-deb -f "$deb" Version)
changelog=$(zcat "$doc/changelog.gz" | head -n 1) || fail "no changelog.gz"
[ "$changelog" = "qml-module-talvor-performancemetrics ($version) unstable; urgency=medium" ] \
    || fail "changelog is not at the package's version $version: $changelog"

echo "PASS"
