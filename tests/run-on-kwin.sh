#!/bin/sh
# Runs a command as the session of a private KWin: a virtual screen, XWayland beside it, a runtime
# folder of its own and the session bus it is started on. KWin starts the command with
# WAYLAND_DISPLAY and DISPLAY set, ends when it ends, and this script exits with its code.
set -eu
kwin=$(command -v kwin_wayland) || { echo "kwin_wayland is missing (Debian's kwin-wayland)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/run" "$dir/bin"
# The packaged binary carries a file capability that a process in a container may be refused; a
# copy carries none. KWin's own platform plug-in loads only into a program named kwin_wayland.
cp "$kwin" "$dir/bin/kwin_wayland"
# shellcheck disable=SC2016 # the session script's own words, expanded when it runs
printf '%s\n' '#!/bin/sh' 'log=$1; shift' '"$@" >"$log" 2>&1' > "$dir/session"
chmod +x "$dir/session"
: > "$dir/log"
export XDG_RUNTIME_DIR="$dir/run" XDG_SESSION_TYPE=wayland KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1
unset DISPLAY WAYLAND_DISPLAY
session="$dir/session $dir/log"
for arg in "$@"; do session="$session '$arg'"; done
tail -f "$dir/log" &
tailer=$!
rc=0
"$dir/bin/kwin_wayland" --virtual --xwayland --socket zelvo-wayland --width 1280 --height 800 --no-lockscreen \
  --no-global-shortcuts --exit-with-session "$session" >"$dir/kwin.log" 2>&1 || rc=$?
sleep 0.2
kill "$tailer" 2>/dev/null || true
if [ "$rc" -ne 0 ]; then
  echo "--- KWin's log" >&2
  grep -v '^>' "$dir/kwin.log" | tail -n 40 >&2
fi
exit "$rc"
