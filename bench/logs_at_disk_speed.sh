#!/usr/bin/env bash
# The targets of reading logs at the disk's speed, process against process,
# best of ROUNDS taken in turn (wall-clock; CPU, user + system, in brackets):
#   1. refusals on a gzipped log of SIZE against `igzip -dc >/dev/null` (at
#      most 1.3x; the build's gzip library is named);
#   2. refusals on the plain log against `grep -c rejected` (at most 1.3x);
#   3. the log cut into eight rotated gzip files: refusals --jobs JOBS
#      against --jobs 1 of this build, and against BASELINE (a msgsieve-host
#      of before, read one file after another), with the summaries compared;
#   4. replay --by-sender against replay of CAPTURE, a version 2 mix of
#      msgsieve-make-capture (at most 1.2x), when one is given.
#
#   bench/logs_at_disk_speed.sh [SIZE] [ROUNDS] [JOBS] [CPUS] [BASELINE] [CAPTURE]
#
# SIZE as msgsieve-make-log takes it (default 1G); CPUS, a taskset list the
# processes are held to (default: none); the logs are written once into
# build/bench-logs and kept.
set -euo pipefail

size=${1:-1G}
rounds=${2:-3}
jobs=${3:-4}
cpus=${4:-}
baseline=${5:-}
capture=${6:-}
build=build/default
work=build/bench-logs
tool=$build/tools/msgsieve-host
generator=$build/bench/msgsieve-make-log
for program in "$tool" "$generator"; do
  [[ -x $program ]] || { echo "$0: no $program (build the default preset first)" >&2; exit 1; }
done
command -v igzip >/dev/null || { echo "$0: no igzip (Debian's isal package)" >&2; exit 1; }
mkdir -p "$work/rotated-$size"
log=$work/mixed-$size.log
[[ -s $log ]] || "$generator" --bytes "$size" --ours 100 "$log"
[[ -s $log.gz ]] || gzip -6 -c "$log" > "$log.gz"
rotated=$work/rotated-$size
if [[ ! -s $rotated/host.log.8.gz ]]; then
  split -n l/8 -d -a 1 "$log" "$rotated/part"
  for index in 0 1 2 3 4 5 6 7; do mv "$rotated/part$index" "$rotated/host.log.$((8 - index))"; done
  for index in 1 2 3 4 5 6 7 8; do gzip -6 "$rotated/host.log.$index"; done
fi
pin=()
[[ -n $cpus ]] && pin=(taskset -c "$cpus")

TIMEFORMAT='%R %U %S'
# Output to a file (GNU grep stops at the first match when it writes to
# /dev/null), but igzip's gigabyte to /dev/null, as the target is put.
seconds() { { time "${pin[@]}" "$@" > "$work/output" 2>&1; } 2>&1 | awk '{ printf "%.3f,%.3f\n", $1, $2 + $3 }'; }
inflating() { { time "${pin[@]}" igzip -dc "$1" > /dev/null; } 2>&1 | awk '{ printf "%.3f,%.3f\n", $1, $2 + $3 }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, ","); split(b, y, ","); print (b == "" || x[1] + 0 < y[1] + 0) ? a : b }'; }
ratio() { awk -v a="$1" -v b="$2" -v t="${3:-}" 'BEGIN { split(a, x, ","); split(b, y, ",");
  r = x[1] / y[1]; printf "%.3f s [%.3f] against %.3f s [%.3f]: %.2fx", x[1], x[2], y[1], y[2], r;
  if (t != "") printf " (target <= %s: %s)", t, r <= t + 0 ? "met" : "NOT MET"; printf "\n" }'; }

files=("$rotated"/host.log.*.gz)
"$tool" refusals --jobs 1 "${files[@]}" > "$work/serial.out" 2>&1 || true
"$tool" refusals --jobs "$jobs" "${files[@]}" > "$work/parallel.out" 2>&1 || true
cmp -s "$work/serial.out" "$work/parallel.out" || { echo "$0: --jobs $jobs differs from --jobs 1" >&2; exit 1; }
igzip_best="" gz_best="" grep_best="" plain_best="" one_best="" many_best="" base_best="" replay_best="" senders_best=""
for ((round = 1; round <= rounds; round++)); do
  igzip_best=$(best "$(inflating "$log.gz")" "$igzip_best")
  gz_best=$(best "$(seconds "$tool" refusals "$log.gz")" "$gz_best")
  grep_best=$(best "$(seconds grep -c rejected "$log")" "$grep_best")
  plain_best=$(best "$(seconds "$tool" refusals "$log")" "$plain_best")
  one_best=$(best "$(seconds "$tool" refusals --jobs 1 "${files[@]}")" "$one_best")
  many_best=$(best "$(seconds "$tool" refusals --jobs "$jobs" "${files[@]}")" "$many_best")
  [[ -n $baseline ]] && base_best=$(best "$(seconds "$baseline" refusals "${files[@]}")" "$base_best")
  if [[ -n $capture ]]; then
    replay_best=$(best "$(seconds "$tool" replay "$capture")" "$replay_best")
    senders_best=$(best "$(seconds "$tool" replay --by-sender "$capture")" "$senders_best")
  fi
done
echo "best of $rounds, a $size log, one line in 100 ours; load average $(cut -d' ' -f1-3 /proc/loadavg)${cpus:+, on CPUs $cpus}:"
echo "  refusals on it gzipped / igzip -dc: $(ratio "$gz_best" "$igzip_best" 1.3)"
echo "  refusals on it plain / grep -c rejected: $(ratio "$plain_best" "$grep_best" 1.3)"
echo "  eight rotated gzip files, --jobs $jobs / --jobs 1: $(ratio "$many_best" "$one_best")"
[[ -n $baseline ]] && echo "  the same, --jobs $jobs / $baseline one after another: $(ratio "$many_best" "$base_best")"
[[ -n $capture ]] && echo "  replay --by-sender / replay of $capture: $(ratio "$senders_best" "$replay_best" 1.2)"
exit 0
