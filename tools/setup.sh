#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   tools/setup.sh run    install what is missing, build, start the program
#   tools/setup.sh test   install what is missing, build, run every test (fuzz
#                         targets, sanitizer builds and the check that every
#                         source and header compiles on its own included)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$here/build"
mode=${1:-}

case "$mode" in
  run|test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

bash "$here/tools/install-deps.sh"

# Unity builds (each target's sources compiled a few to one unit) take
# about half the compile time of one unit per source.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON
cmake --build "$build"

if [ "$mode" = run ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "setup: no display found, starting with Qt's offscreen platform (no tray icon is visible)"
    export QT_QPA_PLATFORM=offscreen
  fi
  exec "$build/bin/kelo_tal"
fi

# Tests that need a display get Qt's offscreen platform unless one is set.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# Every source and header compiled on its own (tools/check-units.sh), which
# the unity builds cannot show: it needs nothing of the builds, so it runs
# beside everything that follows at the lowest priority, on the processor
# time the fuzz runs and the tests (which mostly wait) leave idle, and is
# waited for at the end. Run again, it checks only what changed.
units_log="$build/check-units.log"
nice -n 19 bash "$here/tools/check-units.sh" >"$units_log" 2>&1 &
units_pid=$!

# The hardening runs first, each in a build of its own: every fuzz target
# for a short fixed time, then the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer and the threading tests under ThreadSanitizer.
# A failure there fails the whole command, but the suite itself still runs
# and ends the output with its summary.
failed=()
bash "$here/tools/run-fuzz.sh" 20 || failed+=(fuzzing)
bash "$here/tools/run-sanitizers.sh" all || failed+=(sanitizers)
if [ ${#failed[@]} -ne 0 ]; then
  echo "setup: FAILED: ${failed[*]} (output above); the test suite follows" >&2
fi

# The tests mostly wait (on the simulated machine, the fake back-end, their
# own time-outs) and some take turns in groups that share a folder: on a
# small machine, more of them at once than there are processors keeps the
# run short.
test_jobs=$(( $(nproc) > 8 ? $(nproc) : 8 ))
cd "$build"
status=0
ctest --output-on-failure --timeout 600 -j "$test_jobs" || status=$?
if ! wait "$units_pid"; then
  cat "$units_log" >&2
  failed+=("units compiled on their own")
fi
if [ ${#failed[@]} -ne 0 ]; then
  echo "setup: FAILED: ${failed[*]} (output above)" >&2
  if [ "$status" -eq 0 ]; then status=1; fi
fi
exit "$status"
