#!/usr/bin/env bash
# The replay target, process against process: `cat` reading a capture and
# `msgsieve-host replay` screening it, run in turn ROUNDS times; prints the
# best whole-process (wall-clock) time of each and their ratio.
#
#   bench/replay_vs_cat.sh CAPTURE [ROUNDS] [HOST-TOOL] [-- extra replay options]
#
# The capture is the mix of msgsieve-make-capture; the sender and room are the
# ones it is written for.
set -euo pipefail

capture=${1:?usage: $0 CAPTURE [ROUNDS] [HOST-TOOL] [-- extra replay options]}
rounds=${2:-5}
tool=${3:-build/default/tools/msgsieve-host}
shift $(($# < 3 ? $# : 3))
[[ ${1:-} == -- ]] && shift
[[ -r $capture ]] || { echo "$0: cannot read $capture" >&2; exit 1; }
[[ -x $tool ]] || { echo "$0: no host tool at $tool (build the default preset first)" >&2; exit 1; }

TIMEFORMAT=%R
seconds() { { time "$@" > /dev/null 2>&1; } 2>&1; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }

cat_best=""
replay_best=""
for ((round = 1; round <= rounds; round++)); do
  cat_best=$(best "$(seconds cat "$capture")" "$cat_best")
  replay_best=$(best "$(seconds "$tool" --sender='sender rank=2 room=0' --room='0 props=16' "$@" replay "$capture")" "$replay_best")
done
awk -v c="$cat_best" -v r="$replay_best" -v n="$rounds" 'BEGIN {
  printf "best of %d: cat %.3f s, replay %.3f s: %.2fx cat (target <= 4): %s\n", n, c, r, r / c, (r <= 4 * c) ? "met" : "NOT MET"
}'
