#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it without installing it: its files and
# fields, Debian's own checks (lintian: no error), its licence, its desktop entry and AppStream data as
# the desktop tools read them, and that the program it holds runs from an unpacked copy.
# Usage: tests/package-test.sh <build folder>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$work/out/zelvo_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package $deb"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

expected="./usr/bin/Zelvo
./usr/share/applications/zelvo.desktop
./usr/share/doc/zelvo/changelog.gz
./usr/share/doc/zelvo/copyright
./usr/share/icons/hicolor/16x16/apps/zelvo.png
./usr/share/icons/hicolor/256x256/apps/zelvo.png
./usr/share/icons/hicolor/32x32/apps/zelvo.png
./usr/share/icons/hicolor/48x48/apps/zelvo.png
./usr/share/icons/hicolor/scalable/apps/zelvo.svg
./usr/share/metainfo/zelvo.metainfo.xml"
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected" ] || fail "the package holds other files than expected:
$files"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = zelvo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
[ "$(field Suggests)" = jackd2 ] || fail "Suggests: $(field Suggests)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
for library in libqt6widgets6 librtaudio6 libc6 qt6-qpa-plugins; do
  field Depends | grep -q "$library" || fail "Depends lacks $library: $(field Depends)"
done
echo "Depends: $(field Depends)"

# Debian's checks of the package: any error fails; warnings are shown.
command -v lintian >/dev/null || fail "lintian is not installed"
status=0
report=$(lintian --fail-on error --display-level '>=warning' "$deb" 2>&1) || status=$?
# Its advice against running as root, which the tests do, is no finding about the package.
report=$(grep -v 'running with root privileges' <<<"$report" || true)
[ "$status" -eq 0 ] || fail "lintian (status $status): $report"
echo "lintian: ${report:-no errors, no warnings}"

dpkg-deb -x "$deb" "$work/root"

# The licence, in Debian's machine-readable copyright format, with LICENSE's holder and text.
copyright="$work/root/usr/share/doc/zelvo/copyright"
source=$(cd "$(dirname "$0")/.." && pwd)
for line in "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "Upstream-Name: Zelvo" "Files: *" \
  "Copyright: 2026 The Zelvo developers" "License: MIT"; do
  grep -qxF "$line" "$copyright" || fail "the copyright file lacks \"$line\""
done
text=$(sed -n '/^License: MIT$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
[ "$text" = "$(sed '1,/^Copyright (c)/d' "$source/LICENSE" | sed '1{/^$/d}')" ] || fail "the copyright file's text is not LICENSE's"

report=$(desktop-file-validate "$work/root/usr/share/applications/zelvo.desktop" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
report=$(appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/zelvo.metainfo.xml" 2>&1) ||
  fail "appstreamcli: $report"
if grep -Eq '^[EWIP]: ' <<<"$report"; then fail "appstreamcli: $report"; fi

# The unpacked program, with settings of its own: it runs, shows its dialog, and ends on SIGTERM.
export XDG_CONFIG_HOME="$work/config"
QT_QPA_PLATFORM=offscreen "$work/root/usr/bin/Zelvo" 2>/dev/null &
pid=$!
sleep 3
kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "offscreen: status $status after SIGTERM"

# The inner script takes the program and the version as $1 and $2: single quotes on purpose.
# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" sh -c '
  QT_QPA_PLATFORM=xcb "$1" 2>/dev/null &
  pid=$!
  for _ in $(seq 50); do
    if xwininfo -root -tree | grep -q "\"Zelvo v$2\""; then shown=1; break; fi
    sleep 0.2
  done
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  [ "${shown:-0}" = 1 ] || { echo "FAIL: no window \"Zelvo v$2\"" >&2; exit 1; }
  [ "$status" -eq 0 ] || { echo "FAIL: status $status after SIGTERM" >&2; exit 1; }
' sh "$work/root/usr/bin/Zelvo" "$version"
echo "the unpacked program showed \"Zelvo v$version\" and ended with status 0"
