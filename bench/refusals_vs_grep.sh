#!/usr/bin/env bash
# The refusals targets, process against process, best of ROUNDS taken in turn:
#   1. a log of SIZE in which one line in a hundred is ours: `msgsieve-host
#      refusals` against `grep -c rejected` (target: at most 3x);
#   2. a log of nothing but reports and their dumps: `refusals -w /dev/null`,
#      which turns every dump back into bytes, against `xxd -r -p` turning the
#      plain hex of the same bytes back (target: faster).
#
#   bench/refusals_vs_grep.sh [SIZE] [ROUNDS] [BUILD-DIR] [WORK-DIR]
#
# SIZE as msgsieve-make-log takes it (default 1G); the logs are written once
# into WORK-DIR (default build/bench-logs) and kept for the next run.
set -euo pipefail

size=${1:-1G}
rounds=${2:-3}
build=${3:-build/default}
work=${4:-build/bench-logs}
tool=$build/tools/msgsieve-host
generator=$build/bench/msgsieve-make-log
for program in "$tool" "$generator"; do
  [[ -x $program ]] || { echo "$0: no $program (build the default preset first)" >&2; exit 1; }
done
mkdir -p "$work"
mixed=$work/mixed-$size.log
dumps=$work/dumps-$size.log
hex=$work/dumps-$size.hex
[[ -s $mixed ]] || "$generator" --bytes "$size" --ours 100 "$mixed"
[[ -s $dumps && -s $hex ]] || "$generator" --bytes "$size" --ours 1 --plain-hex "$hex" "$dumps"

# Each time is "WALL,CPU" (CPU: user + system), the best by wall-clock time;
# on a busy machine the CPU times say more.
TIMEFORMAT='%R %U %S'
# Output to a file: GNU grep stops at the first match when it writes to /dev/null.
seconds() { { time "$@" > "$work/output" 2>&1; } 2>&1 | awk '{ printf "%.3f,%.3f\n", $1, $2 + $3 }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, ","); split(b, y, ","); print (b == "" || x[1] + 0 < y[1] + 0) ? a : b }'; }

grep_best="" refusals_best="" xxd_best="" rebuild_best=""
for ((round = 1; round <= rounds; round++)); do
  grep_best=$(best "$(seconds grep -c rejected "$mixed")" "$grep_best")
  refusals_best=$(best "$(seconds "$tool" refusals "$mixed")" "$refusals_best")
  xxd_best=$(best "$(seconds xxd -r -p "$hex")" "$xxd_best")
  rebuild_best=$(best "$(seconds "$tool" refusals -w /dev/null "$dumps")" "$rebuild_best")
done
awk -v g="$grep_best" -v r="$refusals_best" -v x="$xxd_best" -v b="$rebuild_best" -v n="$rounds" -v s="$size" 'BEGIN {
  split(g, G, ","); split(r, R, ","); split(x, X, ","); split(b, B, ",")
  printf "best of %d, %s logs (wall-clock; CPU in brackets):\n", n, s
  printf "  one line in 100 ours: grep -c %.3f s [%.3f], refusals %.3f s [%.3f]: %.2fx grep (target <= 3): %s\n",
    G[1], G[2], R[1], R[2], R[1] / G[1], (R[1] <= 3 * G[1]) ? "met" : "NOT MET"
  printf "  nothing but dumps: xxd -r -p %.3f s [%.3f], refusals -w %.3f s [%.3f]: %.2fx xxd (target < 1): %s\n",
    X[1], X[2], B[1], B[2], B[1] / X[1], (B[1] < X[1]) ? "met" : "NOT MET"
}'
