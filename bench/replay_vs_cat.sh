#!/usr/bin/env bash
# The replay targets, process against process, in one run: `cat` reading a
# capture, and `msgsieve-host replay` screening it with the pass-through
# plug-in, the touch floor and msgsieve.so, run in turn ROUNDS times. Prints
# the best whole-process (wall-clock) time of each and the two ratios that
# hold on any machine: the tool's own cost (pass-through against cat, target
# at most 2.5) and the plug-in's share (msgsieve.so against the touch floor,
# target at most 1.5).
#
#   bench/replay_vs_cat.sh CAPTURE [ROUNDS] [BUILD-DIR | HOST-TOOL] [-- extra replay options]
#
# The floors and msgsieve.so are those of the build directory (given, or the
# one the host tool was built in).
#
# The capture is the mix of msgsieve-make-capture, run with its sender and room
# unless the extra options name others.
set -euo pipefail

capture=${1:?usage: $0 CAPTURE [ROUNDS] [BUILD-DIR | HOST-TOOL] [-- extra replay options]}
rounds=${2:-5}
build=${3:-build/default}
shift $(($# < 3 ? $# : 3))
[[ ${1:-} == -- ]] && shift
[[ -f $build ]] && build=$(dirname "$(dirname "$build")")
tool=$build/tools/msgsieve-host
[[ -r $capture ]] || { echo "$0: cannot read $capture" >&2; exit 1; }
[[ -x $tool ]] || { echo "$0: no host tool at $tool (build the default preset first)" >&2; exit 1; }

TIMEFORMAT=%R
seconds() { { time "$@" > /dev/null 2>&1; } 2>&1; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }
replay() { seconds "$tool" --plugin="$1" "${extra[@]}" replay "$capture"; }

extra=("$@")
cat_best="" pass_best="" touch_best="" sieve_best=""
for ((round = 1; round <= rounds; round++)); do
  cat_best=$(best "$(seconds cat "$capture")" "$cat_best")
  pass_best=$(best "$(replay "$build/bench/libmsgsieve_pass_through.so")" "$pass_best")
  touch_best=$(best "$(replay "$build/bench/libmsgsieve_touch.so")" "$touch_best")
  sieve_best=$(best "$(replay "$build/plugin/msgsieve.so")" "$sieve_best")
done
awk -v c="$cat_best" -v p="$pass_best" -v t="$touch_best" -v s="$sieve_best" -v n="$rounds" 'BEGIN {
  printf "best of %d: cat %.3f s, pass-through %.3f s, touch floor %.3f s, msgsieve.so %.3f s\n", n, c, p, t, s
  printf "pass-through / cat %.2f (target <= 2.5): %s\n", p / c, (p <= 2.5 * c) ? "met" : "NOT MET"
  printf "msgsieve.so / touch floor %.2f (target <= 1.5): %s\n", s / t, (s <= 1.5 * t) ? "met" : "NOT MET"
}'
