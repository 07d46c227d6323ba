# Sourced by the other scripts: installs the Debian packages named in "$@" that are
# missing, quietly, and does nothing when all are present.
tvx_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What building and running the module needs.
TVX_BUILD_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qtdeclarative5-dev qtdeclarative5-dev-tools
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qttest qmlscene
    libgl1-mesa-dev libgl1-mesa-dri libglx-mesa0
    libqt5svg5-dev fonts-dejavu-core
    xvfb xauth libbenchmark-dev dpkg-dev
)

# Runs "$@" on the current display, or under a fresh Xvfb when there is none.
tvx_with_display() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" "$@"
    fi
}
