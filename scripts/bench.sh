#!/usr/bin/env bash
# Builds and runs the benchmarks: the copy callback per format, the settings load at start-up, then
# lag and CPU time through a private JACK server, the time from start-up to the first frame passed back
# there, then through private PulseAudio and PipeWire servers beside their own loopbacks (as root, in
# their own namespaces).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build"
"$root/build/bench/callback_bench"
"$root/build/bench/settings_bench"
"$root/tests/run-in-jack-namespace.sh" "$root/build/bench/pass_bench"
"$root/tests/run-in-jack-namespace.sh" "$root/build/bench/start_bench"
"$root/bench/servers.sh" "$root/build/bench/server_bench"
