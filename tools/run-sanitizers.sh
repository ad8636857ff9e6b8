#!/usr/bin/env bash
# Runs the test suite under the sanitizers, each in a build of its own:
#   asan  the whole suite under AddressSanitizer (with LeakSanitizer) and
#         UndefinedBehaviorSanitizer;
#   tsan  the threading tests under ThreadSanitizer: hub requests, server
#         sessions and dispatch, the machine link, the seal service's worker,
#         operations and workflows.
# Any report fails the test that made it, and so the script.
#
#   bash tools/run-sanitizers.sh [asan|tsan|all]     default all
#
# Environment: KELO_SAN_JOBS (build jobs, default: the processor
# count), KELO_ASAN_BUILD, KELO_TSAN_BUILD (default build-asan, build-tsan).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${KELO_SAN_JOBS:-$(nproc)}
# The tests mostly wait: at least eight at once, as for the plain suite.
test_jobs=$(( jobs > 8 ? jobs : 8 ))
which=${1:-all}

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# Leaks and races inside system libraries that we only call (Qt, fontconfig,
# GLib, umockdev's testbed threads, libudev, GDAL's lock order under OpenCV's
# image codecs) are theirs, not ours. Under umockdev-wrapper the preload
# library calls libc's close() itself, out of ThreadSanitizer's sight: a
# descriptor number closed there and reused by opendir() in another thread
# looks like a race on the number when the directory is closed. The same
# preload makes and closes the testbed's sockets with libc directly, so a new
# socket on a reused number looks like a race with the old one: umockdev's
# g_socket_accept() against asio's epoll_ctl(), and an 8-byte write in asio's
# socket_ops::call_accept() with no location. Both are suppressed by those
# functions only; a bare "accept" would also hide the listener's
# do_accept()/on_accept(). The same holds for the HID stand-in's accept4() in
# sim::hid_link::serve, whose new socket may take the number of a file the
# preload opened for the program (a picture written after a cable was pulled
# and put back); it is suppressed by that test thread's function.
suppressions_dir=$(mktemp -d /tmp/kelo_san.XXXXXX)
trap 'rm -rf "$suppressions_dir"' EXIT
cat >"$suppressions_dir/lsan.supp" <<'EOF'
leak:libfontconfig.so
leak:libQt5Gui.so
leak:libQt5Widgets.so
leak:libQt5Core.so
leak:libglib-2.0.so
leak:libgobject-2.0.so
leak:libumockdev
leak:libdbus-1.so
EOF
cat >"$suppressions_dir/tsan.supp" <<'EOF'
called_from_lib:libQt5Core.so
called_from_lib:libQt5Gui.so
called_from_lib:libQt5Widgets.so
called_from_lib:libglib-2.0.so
called_from_lib:libfontconfig.so
called_from_lib:libumockdev-preload.so
called_from_lib:libusb-1.0.so
race:libQt5Core.so
race:libfontconfig.so
race:libumockdev.so
race:libudev.so
race:libgobject-2.0.so
deadlock:libgdal.so
race:closedir
race:g_socket_accept
race:socket_ops::call_accept
race:kelo::sim::hid_link::serve
EOF

# Line tables (-g1) are all the reports need for file and line in their
# stacks; full debug information would make these builds much slower, as
# would one compile unit per source instead of unity builds.
configure() {
  local build=$1 flags=$2
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_C_FLAGS="-O1 -g1 $flags" -DCMAKE_CXX_FLAGS="-O1 -g1 $flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
}

run_asan() {
  local build=${KELO_ASAN_BUILD:-$here/build-asan}
  configure "$build" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # Set for the build too: the test lists are read from the test programs
  # as they are linked. umockdev's preload comes ahead of the ASan runtime in
  # the tests that run under umockdev-wrapper; the runtime works there all
  # the same.
  export ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
  export LSAN_OPTIONS=suppressions=$suppressions_dir/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The test programs and what they start; no benchmarks or demo tools.
  cmake --build "$build" -j "$jobs" --target kelo_tests
  ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$test_jobs"
}

# The threading tests, by the names CTest knows them, and the programs that
# hold them (named one by one: a program left out would drop its tests
# without a word, a name that is no target fails the build). The machine
# operation and workflow programs are where the service's worker, the server
# threads, the hub's background thread and the GUI thread meet the machine.
tsan_tests='^(dev_link\.|HttpSession\.|WebsocketSession\.|Dispatcher\.|MainWidgetHub\.|Answers/BlockingRequest\.|LiveVideo\.|service_core\.|service_operations\.|machine_ops\.|workflow\.)'
tsan_programs=(server_test dev_link_test gui_test service_state_test service_machine_test
  service_operations_test service_operations_machine_test machine_operations_test
  last_seal_record_test sealing_workflow_test maintenance_workflow_test fault_workflow_test
  power_cut_workflow_test)

run_tsan() {
  local build=${KELO_TSAN_BUILD:-$here/build-tsan}
  configure "$build" "-fsanitize=thread"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions_dir/tsan.supp"
  cmake --build "$build" -j "$jobs" --target "${tsan_programs[@]}"
  ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$test_jobs" -R "$tsan_tests"
}

case "$which" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan; run_tsan ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
