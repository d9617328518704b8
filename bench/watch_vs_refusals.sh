#!/usr/bin/env bash
# watch's figures, measured (no test asserts them):
#   1. rate: a log of SIZE (one line in ten ours) appended at once to a log
#      that watch follows, counted to its last byte, against `refusals` reading
#      the same file (target: at least 0.8x);
#   2. latency: a refusal written to a quiet log, to its JSON line out of watch
#      (target: under a second), ROUNDS times;
#   3. idle: the processor time watch takes over IDLE seconds of a quiet log
#      (target: nothing measurable);
#   4. memory: watch's largest resident size after the log of step 1, against
#      its size at the start (target: flat).
#
#   bench/watch_vs_refusals.sh [SIZE] [ROUNDS] [IDLE] [BUILD-DIR] [WORK-DIR]
set -euo pipefail

size=${1:-1G}
rounds=${2:-20}
idle=${3:-60}
build=${4:-build/default}
work=${5:-build/bench-logs}
tool=$build/tools/msgsieve-host
generator=$build/bench/msgsieve-make-log
for program in "$tool" "$generator"; do
  [[ -x $program ]] || { echo "$0: no $program (build the default preset first)" >&2; exit 1; }
done
mkdir -p "$work"
source_log=$work/mixed10-$size.log
[[ -s $source_log ]] || "$generator" --bytes "$size" --ours 10 "$source_log"
bytes=$(stat -c %s "$source_log")
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
followed=$work/followed.log
now() { date +%s.%N; }
metric() { curl -s "http://127.0.0.1:$port/metrics" | awk -v name="$1" 'index($0, name) == 1 { sum += $NF } END { print sum + 0 }'; }
rss() { awk '/^'"$2"':/ { print $2 }' "/proc/$1/status"; }

cat "$source_log" >/dev/null  # in the page cache for both
start=$(now)
refused=$("$tool" refusals --no-progress --format=json "$source_log" | jq '.total.refused')
refusals_seconds=$(echo "$(now) - $start" | bc -l)

: >"$followed"
"$tool" watch --metrics "127.0.0.1:$port" "$followed" 2>/dev/null &
watch_pid=$!
trap 'kill $watch_pid 2>/dev/null || true' EXIT
until curl -s -o /dev/null "http://127.0.0.1:$port/metrics"; do sleep 0.05; done
rss_start=$(rss $watch_pid VmRSS)
start=$(now)
cat "$source_log" >>"$followed"
until [ "$(metric msgsieve_log_bytes_total)" = "$bytes" ]; do sleep 0.01; done
watch_seconds=$(echo "$(now) - $start" | bc -l)
sleep 0.5  # the last refusal, whose dump ends the log, once the log is quiet
counted=$(metric 'msgsieve_refusals_total{')
rss_end=$(rss $watch_pid VmHWM)
printf '1. rate: %s bytes, %s refusals: refusals %.2f s (%.0f MB/s), watch %.2f s (%.0f MB/s, %s counted): %.2fx\n' \
  "$bytes" "$refused" "$refusals_seconds" "$(echo "$bytes / $refusals_seconds / 1000000" | bc -l)" \
  "$watch_seconds" "$(echo "$bytes / $watch_seconds / 1000000" | bc -l)" "$counted" \
  "$(echo "$refusals_seconds / $watch_seconds" | bc -l)"
printf '4. memory: resident %s kB at the start, at most %s kB after the log\n' "$rss_start" "$rss_end"
kill $watch_pid
wait $watch_pid || true

# 2. Latency: a refusal line and its dump appended, to its JSON line.
quiet=$work/quiet.log
: >"$quiet"
python3 - "$tool" "$quiet" "$rounds" <<'PY'
import subprocess, sys, time
tool, log, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
watch = subprocess.Popen([tool, "watch", "--format=json", log], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
time.sleep(0.5)
stamp = "2026-12-21T06:35:29.000123+00:00 \"eve\" msgsieve "
report = (stamp + "Message 'draw' rejected, bad draw type\n"
          + stamp + "0000 77617264 0a000000 00000000 00000000  *ward............*\n"
          + stamp + "0010 02000000 0000                        *......          *\n")
delays = []
for _ in range(rounds):
    with open(log, "a") as target:
        target.write(report)
    start = time.monotonic()
    watch.stdout.readline()
    delays.append(time.monotonic() - start)
    time.sleep(0.3)
watch.terminate()
watch.wait()
delays.sort()
print(f"2. latency over {rounds} refusals: median {delays[len(delays) // 2] * 1000:.0f} ms, "
      f"most {delays[-1] * 1000:.0f} ms")
PY

# 3. Idle: a quiet log, with the metrics served.
"$tool" watch --metrics "127.0.0.1:$port" "$quiet" 2>/dev/null &
watch_pid=$!
sleep 1
ticks_before=$(awk '{ print $14 + $15 }' "/proc/$watch_pid/stat")
sleep "$idle"
ticks_after=$(awk '{ print $14 + $15 }' "/proc/$watch_pid/stat")
printf '3. idle: %s clock ticks (1/%s s) of processor time over %s s of a quiet log\n' \
  "$((ticks_after - ticks_before))" "$(getconf CLK_TCK)" "$idle"
kill $watch_pid
wait $watch_pid || true
