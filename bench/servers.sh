#!/usr/bin/env bash
# Runs server_bench against a private PulseAudio, then a private PipeWire with its PulseAudio server and
# session manager on a D-Bus session bus of its own; each has null sinks zelvo_in and zelvo_out at
# 48000 Hz. Everything it starts lives in a temporary folder and is stopped at the end. Needs root: it
# runs itself in its own mount and IPC namespaces, as the JACK tests do.
# Usage: bench/servers.sh SERVER_BENCH [pulseaudio|pipewire [ARGUMENTS...]]
#   with no server named, runs "measure" on both; ARGUMENTS default to "measure SERVER". For example
#   bench/servers.sh build/bench/server_bench pipewire measure pipewire 10
#     the worker beside pw-loopback with the graph held at 512 and 1024 frames, then every format
#   bench/servers.sh build/bench/server_bench pipewire soak worker float32 600 --quantum=512
#     ten minutes of the worker at 512 frames, checked frame by frame: lag at start and end, gaps, CPU
#   bench/servers.sh build/bench/server_bench pulseaudio soak worker float32 600 --beside
#     the same on PulseAudio, then ten minutes of module-loopback in the same run, and the two compared
#   bench/servers.sh build/bench/server_bench pulseaudio soak worker float32 30 --beside --stalls=15
#     the same for 30 s each, with the server and the program stopped for 15 ms every 0.6 s for 20 s
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ "${ZELVO_BENCH_NAMESPACE:-}" != 1 ]; then
  [ $# -ge 1 ] || { echo "usage: $0 SERVER_BENCH [pulseaudio|pipewire [ARGUMENTS...]]" >&2; exit 2; }
  bench=$(realpath "$1")
  shift
  ZELVO_BENCH_NAMESPACE=1 exec "$here/../tests/run-in-jack-namespace.sh" "$here/servers.sh" "$bench" "$@"
fi
bench=$1
shift

pids=()
stop_all() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
}
work=$(mktemp -d /tmp/zelvo-server-bench.XXXXXX)
trap 'stop_all; rm -rf "$work"' EXIT

# Points this shell, and everything it starts, at a fresh folder for one server.
private_environment() {
  local dir=$work/$1
  mkdir -p "$dir/run" "$dir/home/.config/pulse" "$dir/state"
  chmod 700 "$dir/run"
  export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/home/.config XDG_STATE_HOME=$dir/state
  export PULSE_RUNTIME_PATH=$dir/run/pulse PULSE_STATE_PATH=$dir/state PULSE_SERVER=unix:$dir/run/pulse/native
  export PULSE_CLIENTCONFIG=$dir/client.conf JACK_NO_START_SERVER=1
  printf 'autospawn = no\n' >"$PULSE_CLIENTCONFIG"
}

start() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  pids+=("$!")
}

wait_for_server() {
  local _
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "the sound server did not come up; its logs:" >&2
  cat "$work"/*/*.log >&2
  exit 1
}

# Loads a null sink; PipeWire's PulseAudio server may answer before it can make one, so it is tried
# for up to ten seconds.
add_sink() {
  local _
  for _ in $(seq 50); do
    pactl load-module module-null-sink "sink_name=$1" rate=48000 channels=2 format=float32le \
      "sink_properties=device.description=$1" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "the sound server did not make the sink $1" >&2
  exit 1
}

# The sink nothing plays into by default, then the two the bench passes sound between.
add_sinks() {
  local sink
  for sink in zelvo_spare zelvo_in zelvo_out; do
    add_sink "$sink"
  done
  pactl set-default-sink zelvo_spare
}

run_pulseaudio() {
  private_environment pulseaudio
  printf 'default-sample-rate = 48000\ndefault-sample-format = float32le\nexit-idle-time = -1\n' \
    >"$XDG_CONFIG_HOME/pulse/daemon.conf"
  printf 'load-module module-native-protocol-unix socket=%s/pulse/native auth-anonymous=1\n' "$XDG_RUNTIME_DIR" >"$work/pulseaudio/default.pa"
  start "$work/pulseaudio/pulseaudio.log" pulseaudio -n -F "$work/pulseaudio/default.pa" --daemonize=no \
    --use-pid-file=no --disallow-exit --log-target=stderr
  wait_for_server
  add_sinks
  ZELVO_BENCH_SERVERS="pulseaudio=${pids[-1]}" "$bench" "$@"
  stop_all
}

run_pipewire() {
  private_environment pipewire
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  start "$work/pipewire/dbus.log" dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
  start "$work/pipewire/pipewire.log" pipewire
  start "$work/pipewire/wireplumber.log" wireplumber
  start "$work/pipewire/pipewire-pulse.log" pipewire-pulse
  wait_for_server
  add_sinks
  ZELVO_BENCH_SERVERS="pipewire=${pids[1]} wireplumber=${pids[2]} pipewire-pulse=${pids[3]}" "$bench" "$@"
  stop_all
}

if [ $# -eq 0 ]; then
  run_pulseaudio measure pulseaudio
  run_pipewire measure pipewire
else
  server=$1
  shift
  [ $# -gt 0 ] || set -- measure "$server"
  case $server in
  pulseaudio) run_pulseaudio "$@" ;;
  pipewire) run_pipewire "$@" ;;
  *) echo "unknown server $server" >&2; exit 2 ;;
  esac
fi
