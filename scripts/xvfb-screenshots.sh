#!/bin/sh
# Screenshots of the desktop under a real X server (Xvfb, 1920 x 1080), into docs/screenshots:
#  - xvfb-walk-*.png: every window the main window's launchers open, over a class of 200 riders, as the
#    window walk test opens them (tests/gui/main_window/window_launchers_test.cpp);
#  - xvfb-real-start-dialog.png: the program itself on a fresh data folder, inside a network namespace
#    with only loopback (run as root), so that nothing it tries reaches another machine.
# Needs xvfb, xauth and imagemagick (scripts/install-deps.sh) and a build in build/default.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/default"
out="$root/docs/screenshots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/walk"
QT_QPA_PLATFORM=xcb VYX_SCREENSHOT_DIR="$work/walk" \
    xvfb-run -a -s "-screen 0 1920x1080x24" "$build/tests/gui/main_window/vyx_gui_main_window_tests" \
    --gtest_filter='WindowLaunchersTest.EveryWindowTheLaunchersOpen*'
for shot in "$work"/walk/launcher-*.png; do
    name=$(basename "$shot")
    cp "$shot" "$out/xvfb-walk-${name#launcher-}"
done

if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
    cat >"$work/start.sh" <<EOF
#!/bin/sh
ip link set lo up
VYX_APP_DATA_DIR="$work/data" VYX_OUTPUT_DIR="$work/output" VYX_DISABLE_DESKTOP_SUPERVISOR=1 \
    "$build/bin/vyx-kavro-manager" >"$work/desktop.log" 2>&1 &
pid=\$!
sleep 20
import -window root "$out/xvfb-real-start-dialog.png"
kill \$pid
EOF
    chmod +x "$work/start.sh"
    unshare -n xvfb-run -a -s "-screen 0 1920x1080x24" "$work/start.sh"
fi
echo "screenshots in $out"
