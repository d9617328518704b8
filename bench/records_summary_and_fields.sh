#!/usr/bin/env bash
# The targets of what records shows, process against process, in one run,
# each ROUNDS times in turn: `records --summary` against `records --count`
# (target at most 1.2x); JSON Lines without the message
# (--fields time,sender,type,length) against the full JSON Lines (at least
# 3x smaller and 3x faster). Prints the best wall-clock time of each, the
# sizes and the ratios.
#
#   bench/records_summary_and_fields.sh CAPTURE [ROUNDS] [BUILD-DIR]
#
# The capture is a version 2 mix of msgsieve-make-capture (--bytes 1G for
# the figures of bench/README.md).
set -euo pipefail

capture=${1:?usage: $0 CAPTURE [ROUNDS] [BUILD-DIR]}
rounds=${2:-5}
build=${3:-build/default}
tool=$build/tools/msgsieve-host
[[ -r $capture ]] || { echo "$0: cannot read $capture" >&2; exit 1; }
[[ -x $tool ]] || { echo "$0: no host tool at $tool (build the default preset first)" >&2; exit 1; }

TIMEFORMAT=%R
seconds() { { time "$@" > /dev/null 2>&1; } 2>&1; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }

count="" summary="" full="" lean=""
for ((round = 1; round <= rounds; round++)); do
  count=$(best "$(seconds "$tool" records --count "$capture")" "$count")
  summary=$(best "$(seconds "$tool" records --summary "$capture")" "$summary")
  full=$(best "$(seconds "$tool" records --format=json "$capture")" "$full")
  lean=$(best "$(seconds "$tool" records --format=json --fields time,sender,type,length "$capture")" "$lean")
done
fullBytes=$("$tool" records --format=json "$capture" | wc -c)
leanBytes=$("$tool" records --format=json --fields time,sender,type,length "$capture" | wc -c)
awk -v c="$count" -v s="$summary" -v f="$full" -v l="$lean" -v fb="$fullBytes" -v lb="$leanBytes" -v n="$rounds" 'BEGIN {
  printf "best of %d rounds\n", n
  printf "records --count    %8.3f s\n", c
  printf "records --summary  %8.3f s: %.2fx --count (target <= 1.2)\n", s, s / c
  printf "JSON Lines         %8.3f s, %d bytes\n", f, fb
  printf "  --fields time,sender,type,length %8.3f s, %d bytes: %.2fx faster, %.2fx smaller (target >= 3)\n", l, lb, f / l, fb / lb
}'
