#!/usr/bin/env bash
# Builds and runs the benchmarks: the copy callback per format, the settings load at start-up, then
# lag and CPU time through a private JACK server, the time from start-up to the first frame passed back
# there, the same over netJACK2 to a second JACK server through a relay beside a plain JACK connection,
# then through private PulseAudio and PipeWire servers beside their own loopbacks (as root, in
# their own namespaces); on PipeWire, Zelvo's worker beside pw-loopback with the graph held at 512 and
# at 1024 frames, and the time from Zelvo's start with AutoRun to its first exact frame beside
# pw-loopback's, five pairs in turn.
# Usage: scripts/bench.sh [--soak [SECONDS] | --heal [CYCLES]]
#   --soak then passes sound with the worker for SECONDS (default 600) through PipeWire, and the same
#   with pw-loopback, with the graph held at 512 and then at 128 frames; then through PulseAudio beside
#   module-loopback. Each is checked frame by frame, and prints the lag at its start and end, the gaps
#   and the CPU time.
#   --heal instead builds Zelvo and the two heal benchmarks alone and runs only those: CYCLES (default
#   50) times the output sink unloaded and loaded again under Zelvo started with AutoRun, through
#   PipeWire and then PulseAudio, beside pw-loopback and module-loopback, then on JACK the client Zelvo
#   is linked to leaving and registering again: how soon and how often the pass comes back, what reached
#   another device meanwhile, the CPU time while it waits and the lag once it is back.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
soak_seconds=
case ${1:-} in
"") ;;
--soak) soak_seconds=${2:-600} ;;
--heal)
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" --target heal_bench heal_jack_bench Zelvo
  "$root/bench/servers.sh" "$root/build/bench/heal_bench" pipewire measure pipewire "${2:-50}"
  "$root/bench/servers.sh" "$root/build/bench/heal_bench" pulseaudio measure pulseaudio "${2:-50}"
  "$root/tests/run-in-jack-namespace.sh" "$root/build/bench/heal_jack_bench" "${2:-50}"
  exit 0
  ;;
*) echo "usage: $0 [--soak [SECONDS] | --heal [CYCLES]]" >&2; exit 2 ;;
esac
"$root/scripts/build.sh" "$root/build"
"$root/build/bench/callback_bench"
"$root/build/bench/settings_bench"
"$root/tests/run-in-jack-namespace.sh" "$root/build/bench/pass_bench"
"$root/tests/run-in-jack-namespace.sh" "$root/build/bench/start_bench"
unshare --net "$root/tests/run-in-jack-namespace.sh" "$root/build/bench/net_jack_bench" || echo "net_jack_bench: exit $?"
unshare --net "$root/tests/run-in-jack-namespace.sh" "$root/build/bench/net_rtp_bench" || echo "net_rtp_bench: exit $?"
unshare --net "$root/tests/run-in-jack-namespace.sh" "$root/build/bench/net_tunnel_bench" || echo "net_tunnel_bench: exit $?"
unshare --net "$root/tests/run-in-jack-namespace.sh" "$root/build/bench/net_tunnel_bench" 20 pipewire || echo "net_tunnel_bench pipewire: exit $?"
# A run that finds gaps, or whose rig fails its own check, says so and the next one runs.
server_bench() { "$root/bench/servers.sh" "$root/build/bench/server_bench" "$@" || echo "server_bench $*: exit $?"; }
server_bench
server_bench pipewire first-sound 5
if [ -n "$soak_seconds" ]; then
  for quantum in 512 128; do
    server_bench pipewire soak worker float32 "$soak_seconds" --quantum="$quantum"
    server_bench pipewire soak pw-loopback "$soak_seconds" --quantum="$quantum"
  done
  server_bench pulseaudio soak worker float32 "$soak_seconds"
  server_bench pulseaudio soak module-loopback "$soak_seconds"
fi
