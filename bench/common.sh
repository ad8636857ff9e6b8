# Shared by bench/run.sh and bench/soak.sh (sourced, not run): the Release
# build of the benchmarks and the program started as on a desk.
#
# Environment: KELO_BENCH_BUILD (build directory, default build-bench),
# KELO_BENCH_JOBS (build jobs, default 4).

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELO_BENCH_BUILD:-$here/build-bench}
jobs=${KELO_BENCH_JOBS:-4}
bin=$build/bin

# Configures the build and builds the targets given. The tree's tests are
# configured too (the "SealGetState" benchmark links the end-to-end rig);
# only the targets named are built.
bench_build() {
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_BUILD_TESTS=ON \
    -DCMAKE_PROJECT_kelo_tal_INCLUDE="$here/bench/bench.cmake" >/dev/null
  cmake --build "$build" -j "$jobs" --target "$@"
}

# baseline_build REF: the program as it was at git revision REF, built
# alike in "$build-base" (the sources exported there, not checked out);
# prints the path of its kelo_tal.
baseline_build() {
  local ref=$1 dir="$build-base"
  rm -rf "$dir/src" && mkdir -p "$dir/src"
  git -C "$here" archive "$ref" | tar -x -C "$dir/src"
  cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$dir/build" -j "$jobs" --target kelo_tal >&2
  echo "$dir/build/bin/kelo_tal"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_port() {
  for _ in $(seq 1 100); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),0.2)" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "bench: nothing listens on port $1" >&2; return 1
}

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# start_program DIR PORT [COMMAND...]: kelo_tal as started on a desk: a copy
# in DIR/app with a vqx.ini beside it that sets PORT, HOME in DIR/home (its
# logs go there), Qt offscreen; run through COMMAND when given ("taskset -c
# 6,7"). Sets program_pid; wait_port PORT tells when it serves.
start_program() {
  local dir=$1 port=$2
  shift 2
  mkdir -p "$dir/home" "$dir/app"
  cp "$bin/kelo_tal" "$dir/app/"
  printf '[KeloSeal]\nPort=%s\n' "$port" >"$dir/app/vqx.ini"
  HOME="$dir/home" QT_QPA_PLATFORM=offscreen "$@" "$dir/app/kelo_tal" >/dev/null 2>&1 &
  program_pid=$!
}
