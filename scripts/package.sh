#!/usr/bin/env bash
# Builds Zelvo and its Debian package, zelvo_<version>_<arch>.deb, in the project's folder.
# Install it with: sudo apt install ./zelvo_<version>_<arch>.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build"
cpack --config "$root/build/CPackConfig.cmake" -G DEB -B "$root/build/package" >/dev/null
cp "$root"/build/package/zelvo_*.deb "$root/"
ls "$root"/zelvo_*.deb
