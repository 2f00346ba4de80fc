#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the program need.
# A warm run only asks dpkg and takes seconds; apt-get runs only when something is missing.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config ccache clang-format
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-serialport-dev qt6-pdf-dev qt6-tools-dev qt6-svg-dev
    qt6-websockets-dev qt6-image-formats-plugins libxkbcommon-dev qtkeychain-qt6-dev
    libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-stacktrace1.81-dev
    nlohmann-json3-dev libhowardhinnant-date-dev libicu-dev tzdata libfmt-dev
    libsqlite3-dev sqlite3 libsoci-dev libpq-dev postgresql
    libcurl4-openssl-dev libssl-dev libpugixml-dev libxlsxwriter-dev libzip-dev zipcmp zipmerge ziptool
    libpoppler-cpp-dev poppler-utils libwebp-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
    libpwquality-dev cracklib-runtime
    xvfb xauth x11-apps imagemagick fonts-dejavu-core fonts-liberation2 socat
    # What the desktop's texts need besides the toolkit: its Hungarian texts and a font with the
    # pictographs of the buttons and menus.
    qt6-translations-l10n fonts-symbola
)
# What `make bench` drives the shipped servers with, and measures them against.
BENCH_PACKAGES=(wrk nginx-light)
# Tools that only some tests use (headless pages, workbook conversion); set VYX_MINIMAL_DEPS=1 to skip.
EXTRA_PACKAGES=(chromium libreoffice-calc-nogui)

missing_of() {
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            echo "$package"
        fi
    done
}

mapfile -t missing < <(missing_of "${PACKAGES[@]}" "${BENCH_PACKAGES[@]}")
extra_missing=()
if [[ "${VYX_MINIMAL_DEPS:-0}" != "1" ]]; then
    mapfile -t extra_missing < <(missing_of "${EXTRA_PACKAGES[@]}")
fi

if [[ ${#missing[@]} -eq 0 && ${#extra_missing[@]} -eq 0 ]]; then
    exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "install-deps: not root and no sudo; install these packages by hand: ${missing[*]} ${extra_missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq

failed=()
install_all() {
    local recommends=$1
    shift
    [[ $# -eq 0 ]] && return 0
    echo "install-deps: installing $*"
    if ! "${as_root[@]}" apt-get install -y -qq $recommends "$@"; then
        # One by one, so that the message names exactly what could not be installed.
        local package
        for package in "$@"; do
            "${as_root[@]}" apt-get install -y -qq $recommends "$package" >/dev/null 2>&1 || failed+=("$package")
        done
    fi
}
install_all "" "${missing[@]}"
install_all "--no-install-recommends" "${extra_missing[@]}"

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "install-deps: could not install: ${failed[*]}" >&2
    exit 1
fi
