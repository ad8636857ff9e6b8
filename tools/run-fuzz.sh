#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ (clang, the whole tree
# instrumented for the fuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each one for a fixed time from its committed seeds. Fails when a
# target finds a crash, a leak, undefined behaviour or a time-out; the input
# is kept under the build directory's fuzz-artifacts/ folder.
#
#   bash tools/run-fuzz.sh [SECONDS]     default 20 seconds a target
#
# Environment: KELO_FUZZ_BUILD (build directory, default build-fuzz),
# KELO_FUZZ_JOBS (build jobs, default: the processor count).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELO_FUZZ_BUILD:-$here/build-fuzz}
jobs=${KELO_FUZZ_JOBS:-$(nproc)}
seconds=${1:-20}
targets=(answer_check_fuzz dispatcher_xml_fuzz ini_reader_fuzz picture_names_fuzz start_task_json_fuzz usb_identity_fuzz xml_nesting_fuzz)

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "run-fuzz: $tool missing (bash tools/install-deps.sh)" >&2; exit 2; }
done

# Line tables (-g1) give the findings' stacks their files and lines; a
# unity build keeps the compile short.
flags="-O1 -g1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DKELO_FUZZ=ON -DKELO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/fuzz-artifacts"
failed=()
for t in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$t"
  mkdir -p "$corpus"
  log="$build/fuzz-artifacts/$t.log"
  echo "run-fuzz: $t for ${seconds}s"
  # New inputs go to the build's own corpus; the committed seeds are only read.
  if "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -artifact_prefix="$build/fuzz-artifacts/$t-" "$corpus" "$here/tests/fuzz/seeds/$t" >"$log" 2>&1; then
    grep -E "^#[0-9]+.*DONE" "$log" | tail -n 1 || true
  else
    echo "run-fuzz: $t FAILED, its log ($log) ends:" >&2
    tail -n 60 "$log" >&2
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "run-fuzz: failures in ${failed[*]}; inputs in $build/fuzz-artifacts/" >&2
  exit 1
fi
echo "run-fuzz: all ${#targets[@]} targets ran ${seconds}s without a finding"
