#!/usr/bin/env bash
# Builds the module and the perfoverlay runner, then shows the demo scene with the overlay.
# With a display it opens the window (close it to end); without one it runs the scene under
# Xvfb for a few seconds, writes demo.png and demo-plot.png into the current directory and
# prints the report.
# Usage: scripts/demo.sh [perfoverlay options]   (TVX_BUILD_DIR overrides the build directory)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TVX_BUILD_DIR:-$root/build}
. "$root/scripts/deps.sh"
tvx_install_packages "${TVX_BUILD_PACKAGES[@]}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

scene=$root/examples/demo/demo.qml
if [ -n "${DISPLAY:-}" ]; then
    exec "$build/bin/perfoverlay" --plot demo-plot.png "$@" "$scene"
fi
# Headless, the scene is drawn by Mesa's software renderer; the default method measures it with
# the CPU clock after glFinish, since its GPU timestamps say little about the work done.
echo "No display: running the demo under Xvfb for 5 seconds." >&2
LIBGL_ALWAYS_SOFTWARE=1 tvx_with_display "$build/bin/perfoverlay" \
    --duration 5000 --warmup 30 \
    --screenshot demo.png --plot demo-plot.png --report - "$@" "$scene"
echo "Screenshot written to $(pwd)/demo.png, the frames drawn in $(pwd)/demo-plot.png" >&2
