#!/usr/bin/env bash
# Builds the benchmarks and runs them all; prints every figure and its ratio
# against the baseline measured in the same run. Not part of the test suite.
#
#   bash bench/run.sh            everything
#   bash bench/run.sh frames     one group: frames, photo, link, api, state, tasks
#   KELO_BENCH_EARLIER=/path/to/an/earlier/kelo_tal bash bench/run.sh compare
#                                the POST and picture replies side by side
#                                with an earlier build
#
# Environment: KELO_BENCH_BUILD (build directory, default build-bench),
# KELO_BENCH_JOBS (build jobs, default 4), KELO_BENCH_SECONDS (each wrk run
# and each phase of the state group, default 10), KELO_BENCH_BASE_REF (the
# tasks group's baseline: the program built from this git revision, default
# main), KELO_BENCH_TASKS and KELO_BENCH_ROUNDS (tasks a program run and
# runs a side, default 5 and 3). For compare only: KELO_BENCH_CONNECTIONS
# (the connection counts of a round, default "1 64"), KELO_BENCH_SERVER_CPUS
# and KELO_BENCH_CLIENT_CPUS (CPU lists, as taskset takes them, for the
# servers and for wrk; unset, neither is pinned).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds=${KELO_BENCH_SECONDS:-10}
only=${1:-all}
connections=64

want() { [ "$only" = all ] || [ "$only" = "$1" ]; }

for tool in wrk python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool missing (bash tools/install-deps.sh)" >&2; exit 2; }
done
if want state || want tasks; then
  command -v umockdev-wrapper >/dev/null || { echo "bench: umockdev-wrapper missing (bash tools/install-deps.sh)" >&2; exit 2; }
fi

targets=(frame_bench photo_bench link_load_bench bare_http_server)
want api && targets+=(kelo_tal)
# Named only: "all" leaves it out.
if [ "$only" = compare ]; then
  [ -x "${KELO_BENCH_EARLIER:-}" ] || { echo "bench: KELO_BENCH_EARLIER names no program" >&2; exit 2; }
  targets=(bare_http_server kelo_tal)
fi
want state && targets+=(state_latency_bench)
want tasks && targets+=(photo_task_bench)
bench_build "${targets[@]}"
want tasks && base_program=$(baseline_build "${KELO_BENCH_BASE_REF:-main}")

work=$(mktemp -d /tmp/kelo_bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Ratio of each benchmark to its baseline from Google Benchmark's JSON.
ratios() {
  python3 - "$1" <<'EOF'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
pairs = [("request_build_scramble_check", "request_baseline"), ("answer_check", "answer_baseline"),
         ("conversion", "conversion_baseline"), ("photograph_ours/real_time", "photograph_plain_opencv/real_time")]
for ours, base in pairs:
    if ours in runs and base in runs:
        a, b = runs[ours], runs[base]
        print(f"  {ours}: {a['real_time']:.3g} {a['time_unit']} vs {base} {b['real_time']:.3g} {b['time_unit']}"
              f"  ratio {a['real_time'] / b['real_time']:.2f}")
EOF
}

if want frames; then
  echo "== frames and conversion (log level info)"
  "$bin/frame_bench" --benchmark_out="$work/frames.json" --benchmark_out_format=json
  ratios "$work/frames.json"
  echo "== frames and conversion (log level trace, as the program runs)"
  "$bin/frame_bench" --log=trace --benchmark_out="$work/frames_trace.json" --benchmark_out_format=json
  ratios "$work/frames_trace.json"
fi

if want photo; then
  echo "== photograph 3840x2880, crop, 50 %, JPEG 80"
  "$bin/photo_bench" --benchmark_out="$work/photo.json" --benchmark_out_format=json
  ratios "$work/photo.json"
fi

if want link; then
  echo "== machine link: parameter load"
  "$bin/link_load_bench"
fi

cat >"$work/post.lua" <<'EOF'
wrk.method = "POST"
wrk.body = '<request><item name="action">SealGetVersion</item></request>'
wrk.headers["Content-Type"] = "text/xml"
EOF

# CPU time of a process so far, in microseconds (user and system).
cpu_us() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) * 1000000 / hz}' "/proc/$1/stat"; }

if [ "$only" = compare ]; then
  # The bare server, this build and an earlier one, one run each for every
  # round and number of connections. Each run starts its program afresh on an
  # empty log and stops it after, and the order of the three turns from run
  # to run, so that neither the load of a shared machine nor what an earlier
  # run left behind falls on one side only. Per run: requests/s and the
  # server's CPU time a request. A program whose log reached the day's cap
  # stops logging the requests, which makes it cheaper: such a run is marked
  # "CAPPED" (shorten KELO_BENCH_SECONDS).
  rounds=${KELO_BENCH_ROUNDS:-3}
  mkdir -p "$work/earlier_bin"
  cp "$KELO_BENCH_EARLIER" "$work/earlier_bin/kelo_tal"
  server_cpus=()
  [ -n "${KELO_BENCH_SERVER_CPUS:-}" ] && server_cpus=(taskset -c "$KELO_BENCH_SERVER_CPUS")
  client_cpus=()
  [ -n "${KELO_BENCH_CLIENT_CPUS:-}" ] && client_cpus=(taskset -c "$KELO_BENCH_CLIENT_CPUS")
  # The busy answers (-1008) apart from the served ones: one peer holds only
  # half of the dispatch places, and wrk's connections are all one peer.
  cat >"$work/count_busy.lua" <<'EOF'
wrk.method = "POST"
wrk.body = '<request><item name="action">SealGetVersion</item></request>'
wrk.headers["Content-Type"] = "text/xml"
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) busy = 0 end
function response(status, headers, body)
  if body:find("<responsestatus>-1008</responsestatus>", 1, true) then busy = busy + 1 end
end
function done(summary, latency, requests)
  local sum = 0
  for _, thread in ipairs(threads) do sum = sum + thread:get("busy") end
  io.write(string.format("Busy answers: %d\n", sum))
end
EOF
  # post_run PORT PID CONNECTIONS: "served/s busy/s cpu_us_per_answer cpu_us_per_served_answer"
  post_run() {
    local before after out
    before=$(cpu_us "$2")
    out=$("${client_cpus[@]}" wrk -t"$(( $3 < 4 ? $3 : 4 ))" -c"$3" -d"${seconds}s" -s "$work/count_busy.lua" \
      "http://127.0.0.1:$1/talctrl")
    after=$(cpu_us "$2")
    python3 - "$out" "$before" "$after" <<'EOF'
import re, sys
text, before, after = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
total = int(re.search(r"(\d+) requests in", text).group(1))
took = re.search(r"requests in ([\d.]+)(us|ms|s|m),", text)
took = float(took.group(1)) * {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0}[took.group(2)]
busy = int(re.search(r"Busy answers: (\d+)", text).group(1))
served = total - busy
cpu = after - before
print(f"{served / took:.0f} {busy / took:.0f} {cpu / max(total, 1):.1f} {cpu / max(served, 1):.1f}")
EOF
  }
  # run_side SIDE CONNECTIONS: "served/s busy/s cpu_us_per_answer cpu_us_per_served_answer [CAPPED]"
  run_side() {
    local side=$1 port pid figures bin_saved=$bin
    port=$(free_port)
    rm -rf "${work:?}/$side"
    case $side in
      bare) "${server_cpus[@]}" "$bin/bare_http_server" "$port" & pid=$! ;;
      ours) start_program "$work/ours" "$port" "${server_cpus[@]}"; pid=$program_pid ;;
      earlier)
        bin=$work/earlier_bin
        start_program "$work/earlier" "$port" "${server_cpus[@]}"
        bin=$bin_saved
        pid=$program_pid
        ;;
    esac
    pids+=("$pid")
    wait_port "$port"
    [ "$side" = bare ] || sleep 2
    figures=$(post_run "$port" "$pid" "$2")
    kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
    if grep -qs "per-request detail is dropped until midnight" "$work/$side"/home/varlen/*/logs/*; then
      figures="$figures CAPPED"
    fi
    echo "$figures"
  }
  echo "== POST \"/talctrl\" \"SealGetVersion\" side by side, ${seconds} s a run (served answers/s, busy (-1008)" \
    "answers/s, server CPU us an answer of either kind and us a served answer)"
  sides=(bare ours earlier)
  turn=0
  declare -A got
  for r in $(seq 1 "$rounds"); do
    for c in ${KELO_BENCH_CONNECTIONS:-1 64}; do
      order=()
      for k in 0 1 2; do
        side=${sides[$(( (turn + k) % 3 ))]}
        order+=("$side")
        got[$side]=$(run_side "$side" "$c")
      done
      turn=$(( turn + 1 ))
      python3 - "$c" "$r" "${order[*]}" "${got[bare]}" "${got[ours]}" "${got[earlier]}" <<'EOF'
import sys
c, r, order = sys.argv[1], sys.argv[2], sys.argv[3]
(b, bb, bc, bs), (o, ob, oc, os_), (e, eb, ec, es) = (map(float, a.split()[:4]) for a in sys.argv[4:7])
capped = [name for name, a in zip(("bare", "this", "earlier"), sys.argv[4:7]) if "CAPPED" in a]
side = lambda n, busy, cpu, cpu_served: f"{n:.0f}/s (busy {busy:.0f}/s) {cpu:.1f} us ({cpu_served:.1f} us served)"
print(f"  round {r}, {c} connection(s), in the order {order}: bare {side(b, bb, bc, bs)}"
      f" | this build {side(o, ob, oc, os_)} | earlier {side(e, eb, ec, es)}"
      f" | served/s to bare: this {o / b:.2f}, earlier {e / b:.2f}"
      f" | this/earlier: served/s {o / e:.2f}, CPU an answer {oc / ec:.2f}, CPU a served answer {os_ / es:.2f}"
      + (f" | CAPPED log: {', '.join(capped)}" if capped else ""))
EOF
    done
  done
  # Twenty picture replies of about 25 MiB each, one after the other, on
  # each build started afresh, the order turning from round to round: page
  # faults and CPU time a reply, resident size idle and after.
  echo "== \"SealGetImageInfo\" picture replies of 25 MiB, 20 in a row (minor faults and server CPU a reply," \
    "resident size)"
  # Runs "$1 PROGRAM" for each round on both builds, the order turning from
  # round to round.
  alternating() {
    local r side program order
    for r in $(seq 1 "$rounds"); do
      order=(ours earlier)
      [ $(( r % 2 )) = 0 ] && order=(earlier ours)
      for side in "${order[@]}"; do
        program=$bin/kelo_tal
        [ "$side" = earlier ] && program=$work/earlier_bin/kelo_tal
        echo "  round $r, $side: $("$1" "$program")"
      done
    done
  }
  picture_replies() { python3 "$here/bench/picture_replies.py" "$1" 20; }
  alternating picture_replies
  # 64 WebSocket connections of another host (an address of its own, in a
  # network of the run's own) sending 1,000 KiB messages for 15 s, and the
  # application's "SealGetState" on loopback meanwhile. Needs root.
  if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
    echo "== WebSocket flood of another host, 64 connections of 1,000 KiB messages, 15 s (messages answered;" \
      "the application's answers on loopback)"
    ws_flood() { unshare -n bash "$here/bench/ws_flood.sh" "$1" 64 15; }
    alternating ws_flood
  else
    echo "== WebSocket flood skipped: it needs root, unshare and ip for another host's address"
  fi
  exit 0
fi

if want api; then
  # Stops after KELO_REQUESTS answers (one thread, one connection).
  cat >"$work/count.lua" <<'EOF'
wrk.method = "POST"
wrk.body = '<request><item name="action">SealGetVersion</item></request>'
wrk.headers["Content-Type"] = "text/xml"
local answered = 0
local limit = tonumber(os.getenv("KELO_REQUESTS"))
response = function(status, headers, body)
  answered = answered + 1
  if answered >= limit then wrk.thread:stop() end
end
EOF

  # One wrk run: "requests/s p50_ms p99_ms" on one line.
  measure() {
    local port=$1 what=$2 out
    if [ "$what" = get ]; then
      out=$(wrk -t4 -c"$connections" -d"${seconds}s" --latency "http://127.0.0.1:$port/")
    else
      out=$(wrk -t4 -c"$connections" -d"${seconds}s" --latency -s "$work/post.lua" "http://127.0.0.1:$port/talctrl")
    fi
    echo "$out" >>"$work/wrk.log"
    python3 - "$out" <<'EOF'
import re, sys
text = sys.argv[1]
def ms(v, unit):
    return float(v) * {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}[unit]
rps = float(re.search(r"Requests/sec:\s*([\d.]+)", text).group(1))
p = {k: ms(v, u) for k, v, u in re.findall(r"^\s*(50|99)%\s+([\d.]+)(us|ms|s|m)\s*$", text, re.M)}
errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", text)
print(f"{rps:.0f} {p['50']:.3f} {p['99']:.3f}" + (" ERRORS" if errors else ""))
EOF
  }

  # The bare server.
  bare_port=$(free_port)
  "$bin/bare_http_server" "$bare_port" & pids+=($!)
  wait_port "$bare_port"
  bare_get=$(measure "$bare_port" get)
  bare_post=$(measure "$bare_port" post)
  kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true

  # The program, as started on a desk.
  our_port=$(free_port)
  start_program "$work" "$our_port"
  ours=$program_pid; pids+=("$ours")
  wait_port "$our_port"
  sleep 2
  rss_idle=$(rss_kib "$ours")
  KELO_REQUESTS=10000 wrk -t1 -c1 -d120s -s "$work/count.lua" "http://127.0.0.1:$our_port/talctrl" >>"$work/wrk.log"
  sleep 1
  rss_10k=$(rss_kib "$ours")
  our_get=$(measure "$our_port" get)
  our_post=$(measure "$our_port" post)
  rss_end=$(rss_kib "$ours")
  kill -TERM "$ours"; wait "$ours" 2>/dev/null || true

  echo "== local API, wrk, $connections connections, ${seconds} s each (requests/s, p50 ms, p99 ms)"
  python3 - "$bare_get" "$our_get" "$bare_post" "$our_post" <<'EOF'
import sys
bg, og, bp, op = (a.split() for a in sys.argv[1:5])
for name, bare, ours in (('GET "/"', bg, og), ('POST "/talctrl" SealGetVersion', bp, op)):
    print(f"  {name}: ours {ours[0]} req/s p50 {ours[1]} p99 {ours[2]} | bare {bare[0]} req/s p50 {bare[1]}"
          f" p99 {bare[2]} | ratio ours/bare req/s {float(ours[0]) / float(bare[0]):.2f}"
          f" p50 {float(ours[1]) / float(bare[1]):.2f} p99 {float(ours[2]) / float(bare[2]):.2f}"
          + ("  " + " ".join(ours[3:] + bare[3:]) if len(ours) > 3 or len(bare) > 3 else ""))
EOF
  echo "== memory of the program (resident KiB)"
  echo "  idle $rss_idle, after 10000 requests $rss_10k, after the wrk runs $rss_end"
fi

if want state; then
  # "SealGetState" idle and while a start-task request waits on a slow
  # back-end: the program on the end-to-end rig (emulated USB tree, simulated
  # machine, fake back-end; see state_latency_bench.cpp).
  umockdev-wrapper "$bin/state_latency_bench" --seconds "$seconds"
fi

if want tasks; then
  # One-stamp tasks with 3840x2880 photographs: ours and the baseline's
  # program alternately on the end-to-end rig (see photo_task_bench.cpp).
  umockdev-wrapper "$bin/photo_task_bench" --baseline "$base_program" \
    --tasks "${KELO_BENCH_TASKS:-5}" --rounds "${KELO_BENCH_ROUNDS:-3}"
fi
