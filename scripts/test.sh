#!/usr/bin/env bash
# Installs what is missing, builds, checks the formatting and the shell scripts, and runs every test;
# fuzzes the settings file parser for a bounded time; then runs the real-sound tests again in
# AddressSanitizer and ThreadSanitizer builds.
# Usage: scripts/test.sh [--no-sanitizers]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/build.sh" "$root/build"
# The code's habits: formatted as .clang-format says, and the shell scripts clean.
(cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror)
shellcheck "$root"/scripts/*.sh "$root"/tests/*.sh "$root/.ci/run"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
"$root/scripts/fuzz.sh" 60

if [ "${1:-}" != "--no-sanitizers" ]; then
  for sanitizer in address thread; do
    dir="$root/build-$sanitizer"
    "$root/scripts/build.sh" "$dir" -DZELVO_SANITIZER=$sanitizer -DZELVO_BENCHMARKS=OFF
    # In the sanitizer builds, the thread RtAudio starts to close a stream whose JACK server died ends
    # with pthread_exit, and that unwinding sometimes aborts the process inside the sanitizer's thread
    # wrapper. The server-kill test runs in the plain pass above.
    GTEST_FILTER=-WorkerSound.ServerKilledWhilePassingNeitherCrashesNorHangs \
      ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L sound
  done
fi
