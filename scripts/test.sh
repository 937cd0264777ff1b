#!/usr/bin/env bash
# Installs what is missing, builds, checks the formatting and the shell scripts, and runs every test;
# fuzzes the settings file parser for a bounded time; then runs every test again in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer and in one with ThreadSanitizer, where the first
# report fails the test (the build sets the checkers' options and suppressions for ctest). Prints how
# long each pass took.
# Usage: scripts/test.sh [--no-sanitizers]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

# Runs a command and says how long it took.
timed() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "pass $name: $((SECONDS - start)) s"
}

# Builds into a folder with the given CMake arguments and runs every test ctest finds there.
build_and_test() {
  local dir=$1
  shift
  "$root/scripts/build.sh" "$dir" "$@"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

plain() {
  "$root/scripts/build.sh" "$root/build"
  # The code's habits: formatted as .clang-format says, and the shell scripts clean.
  (cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror)
  shellcheck "$root"/scripts/*.sh "$root"/tests/*.sh "$root/.ci/run"
  ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
}

timed plain plain
timed fuzz "$root/scripts/fuzz.sh" 60
if [ "${1:-}" != "--no-sanitizers" ]; then
  timed address,undefined build_and_test "$root/build-address" -DZELVO_SANITIZER=address,undefined -DZELVO_BENCHMARKS=OFF
  timed thread build_and_test "$root/build-thread" -DZELVO_SANITIZER=thread -DZELVO_BENCHMARKS=OFF
fi
