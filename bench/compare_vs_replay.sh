#!/usr/bin/env bash
# The compare target, process against process: `msgsieve-host replay` of a
# capture and `msgsieve-host compare` of the same capture, both sides the same
# build (side B given the default log setting as --against-param, so that it
# is a plug-in side and screens every message too), run in turn ROUNDS times;
# prints the best whole-process (wall-clock) time of each and their ratio.
#
#   bench/compare_vs_replay.sh CAPTURE [ROUNDS] [BUILD-DIR] [-- extra options of both]
#
# The capture is the mix of msgsieve-make-capture (version 2: each message
# from its recorded sender and room).
set -euo pipefail

capture=${1:?usage: $0 CAPTURE [ROUNDS] [BUILD-DIR] [-- extra options of both]}
rounds=${2:-5}
build=${3:-build/default}
shift $(($# < 3 ? $# : 3))
[[ ${1:-} == -- ]] && shift
tool=$build/tools/msgsieve-host
[[ -r $capture ]] || { echo "$0: cannot read $capture" >&2; exit 1; }
[[ -x $tool ]] || { echo "$0: no host tool at $tool (build the default preset first)" >&2; exit 1; }

TIMEFORMAT=%R
seconds() { { time "$@" > /dev/null 2>&1; } 2>&1; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }
extra=("$@")

# compare exits 1 when the sides differ: check once that they do not, so that
# every timed run is a whole one.
if ! "$tool" "${extra[@]}" compare --against-param log on "$capture" > /dev/null; then
  echo "$0: compare found differences or failed; the times would mean nothing" >&2
  exit 1
fi

replay_best=""
compare_best=""
for ((round = 1; round <= rounds; round++)); do
  replay_best=$(best "$(seconds "$tool" "${extra[@]}" replay "$capture")" "$replay_best")
  compare_best=$(best "$(seconds "$tool" "${extra[@]}" compare --against-param log on "$capture")" "$compare_best")
done
awk -v r="$replay_best" -v c="$compare_best" -v n="$rounds" 'BEGIN {
  printf "best of %d: replay %.3f s, compare %.3f s: %.2fx replay (target <= 2.2): %s\n", n, r, c, c / r,
         (c <= 2.2 * r) ? "met" : "NOT MET"
}'
