#!/usr/bin/env bash
# The targets of records and of the per-sender table, process against
# process, in one run, each ROUNDS times in turn: `records --count` with a
# filter against `replay` with the pass-through plug-in (target at most
# 1.2x); `records -w` of about half the records against `cp` of the whole
# capture (at most 2x); `replay --by-sender` against `replay` with
# msgsieve.so (at most 1.2x). Prints the best wall-clock time of each and
# the ratios.
#
#   bench/records_vs_replay.sh CAPTURE [ROUNDS] [BUILD-DIR]
#
# The capture is a version 2 mix of msgsieve-make-capture (--bytes 1G for
# the figures of bench/README.md); its 'uLoc' and 'ping' records are half of
# its records.
set -euo pipefail

capture=${1:?usage: $0 CAPTURE [ROUNDS] [BUILD-DIR]}
rounds=${2:-5}
build=${3:-build/default}
tool=$build/tools/msgsieve-host
[[ -r $capture ]] || { echo "$0: cannot read $capture" >&2; exit 1; }
[[ -x $tool ]] || { echo "$0: no host tool at $tool (build the default preset first)" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/records_bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

TIMEFORMAT=%R
seconds() { { time "$@" > /dev/null 2>&1; } 2>&1; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }

pass="" count="" copy="" slice="" sieve="" senders=""
for ((round = 1; round <= rounds; round++)); do
  pass=$(best "$(seconds "$tool" -p "$build/bench/libmsgsieve_pass_through.so" replay "$capture")" "$pass")
  count=$(best "$(seconds "$tool" records --count --sender 500 "$capture")" "$count")
  rm -f "$scratch/copy" "$scratch/slice"
  copy=$(best "$(seconds cp "$capture" "$scratch/copy")" "$copy")
  slice=$(best "$(seconds "$tool" records -w "$scratch/slice" --type uLoc --type ping "$capture")" "$slice")
  sieve=$(best "$(seconds "$tool" replay "$capture")" "$sieve")
  senders=$(best "$(seconds "$tool" replay --by-sender "$capture")" "$senders")
done
awk -v p="$pass" -v c="$count" -v y="$copy" -v s="$slice" -v r="$sieve" -v b="$senders" -v n="$rounds" 'BEGIN {
  printf "best of %d: replay pass-through %.3f s, records --count --sender %.3f s, cp %.3f s, records -w half %.3f s, replay %.3f s, replay --by-sender %.3f s\n", n, p, c, y, s, r, b
  printf "records --count / replay pass-through %.2f (target <= 1.2): %s\n", c / p, (c <= 1.2 * p) ? "met" : "NOT MET"
  printf "records -w half / cp %.2f (target <= 2): %s\n", s / y, (s <= 2 * y) ? "met" : "NOT MET"
  printf "replay --by-sender / replay %.2f (target <= 1.2): %s\n", b / r, (b <= 1.2 * r) ? "met" : "NOT MET"
}'
