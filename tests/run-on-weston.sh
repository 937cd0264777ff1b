#!/bin/sh
# Runs a command on a private weston, nested in the X server at DISPLAY (its X11 back end), so that
# the X server's input events reach the compositor's clients as real Wayland input. weston has a
# runtime folder of its own, a plain background and no panel, and the command gets WAYLAND_DISPLAY.
set -eu
command -v weston >/dev/null || { echo "weston is missing (Debian's weston)" >&2; exit 1; }
dir=$(mktemp -d)
mkdir -m 700 "$dir/run"
printf '%s\n' '[core]' 'idle-time=0' '[shell]' 'panel-position=none' 'background-color=0xff204060' > "$dir/weston.ini"
export XDG_RUNTIME_DIR="$dir/run" XDG_SESSION_TYPE=wayland
unset WAYLAND_DISPLAY
weston --backend=x11-backend.so --use-pixman --width=1280 --height=800 --socket=zelvo-weston \
  --config="$dir/weston.ini" --log="$dir/weston.log" &
weston=$!
trap 'kill "$weston" 2>/dev/null || true; wait "$weston" 2>/dev/null || true; rm -rf "$dir"' EXIT
tries=0
until [ -S "$dir/run/zelvo-weston" ] && grep -q "weston-desktop-shell" "$dir/weston.log"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$weston" 2>/dev/null; then
    echo "weston did not come up:" >&2
    cat "$dir/weston.log" >&2
    exit 1
  fi
  sleep 0.1
done
rc=0
WAYLAND_DISPLAY=zelvo-weston "$@" || rc=$?
[ "$rc" -eq 0 ] || { echo "--- weston's log" >&2; tail -n 40 "$dir/weston.log" >&2; }
exit "$rc"
