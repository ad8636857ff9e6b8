#!/usr/bin/env bash
# Takes the README's screenshots from the running program: kelo_tal on the
# end-to-end rig (tools/demo_run) under Xvfb, with trayer as the system tray
# that Xvfb lacks. Saves docs/tray_menu.png (the tray icon and its context
# menu, opened by a right-click on the icon), docs/sealing_window.png and
# docs/maintenance_window.png (grabbed by the operator hook).
#
#   bash tools/screenshots.sh [BUILD_DIR]     (default: build)
#
# Needs xvfb-run, trayer, xdotool, ImageMagick's import and umockdev-wrapper
# (tools/install-deps.sh installs them). Not part of the test suite.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/docs"

# Inside the demo run, while the program idles in the tray: right-click its
# icon and photograph the corner with the icon and the menu.
if [ "${1:-}" = "--tray" ]; then
    panel=$(xdotool search --class trayer | while read -r w; do
        [ "$(xdotool getwindowname "$w")" = panel ] && echo "$w"; done | head -n 1)
    for _ in $(seq 50); do   # until the icon is in (the panel grows)
        eval "$(xdotool getwindowgeometry --shell "$panel")"
        [ "$WIDTH" -ge 16 ] && break
        sleep 0.2
    done
    [ "$WIDTH" -ge 16 ] || { echo "screenshots: the tray icon did not show" >&2; exit 1; }
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) sleep 0.5 click 3
    sleep 1
    shot="$KELO_DEMO_SHOTS/tray_menu.png"
    import -window root -crop 240x110+$((X + WIDTH - 240))+0 +repage "$shot"
    # Xvfb's bare black screen around them becomes a desktop colour.
    convert "$shot" -fill '#4a6f96' -draw 'color 0,109 floodfill' "$shot"
    xdotool key Escape
    echo "demo: saved $KELO_DEMO_SHOTS/tray_menu.png"
    exit 0
fi

build=$(cd "${1:-$root/build}" && pwd)
for tool in xvfb-run trayer xdotool import umockdev-wrapper; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (bash tools/install-deps.sh)" >&2; exit 1; }
done
if [ -z "${KELO_SCREENSHOTS_DISPLAY:-}" ]; then
    cmake --build "$build" --target kelo_demo_run
    # Again, on a fresh virtual screen.
    exec xvfb-run -a -s "-screen 0 1024x768x24" env KELO_SCREENSHOTS_DISPLAY=1 bash "$0" "$build"
fi

trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0xdddddd &
tray=$!
trap 'kill "$tray" 2>/dev/null || true' EXIT
mkdir -p "$out"
"$build/bin/kelo_demo_run" --shots "$out" --at-idle "bash '$root/tools/screenshots.sh' --tray"
ls -l "$out"/*.png
