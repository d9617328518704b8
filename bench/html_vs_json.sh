#!/usr/bin/env bash
# The page against the JSON document, process against process, best of
# ROUNDS taken in turn: `replay --by-sender --format=json` of a capture, and
# the same run writing its page too (`--html`); then `refusals --by minute
# --format=json` of a log, by sender (the pid in msgsieve-make-log's prefix
# read as one), with and without its page. Target: the page in about the
# time of the JSON document (at most 1.1x).
#
#   bench/html_vs_json.sh CAPTURE LOG [ROUNDS] [BUILD-DIR]
#
# CAPTURE as msgsieve-make-capture writes it (the 1 GiB mix), LOG as
# msgsieve-make-log does.
set -euo pipefail

capture=$1
log=$2
rounds=${3:-3}
build=${4:-build/default}
tool=$build/tools/msgsieve-host
[[ -x $tool ]] || { echo "$0: no $tool (build the default preset first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each time is "WALL,CPU" (CPU: user + system), the best by wall-clock time.
TIMEFORMAT='%R %U %S'
seconds() { { time "$@" > "$work/output" 2>&1; } 2>&1 | awk '{ printf "%.3f,%.3f\n", $1, $2 + $3 }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, ","); split(b, y, ","); print (b == "" || x[1] + 0 < y[1] + 0) ? a : b }'; }

replay_json="" replay_page="" refusals_json="" refusals_page=""
for ((round = 1; round <= rounds; round++)); do
  replay_json=$(best "$(seconds "$tool" replay --no-progress --by-sender --format=json "$capture")" "$replay_json")
  replay_page=$(best "$(seconds "$tool" replay --no-progress --by-sender --format=json -f --html "$work/replay.html" "$capture")" "$replay_page")
  refusals_json=$(best "$(seconds "$tool" refusals --no-progress --by minute --user-pattern 'chatd\[(?<user>[0-9]+)\]' --format=json "$log")" "$refusals_json")
  refusals_page=$(best "$(seconds "$tool" refusals --no-progress --by minute --user-pattern 'chatd\[(?<user>[0-9]+)\]' --format=json -f --html "$work/refusals.html" "$log")" "$refusals_page")
done
replay_size=$(stat -c %s "$work/replay.html")
refusals_size=$(stat -c %s "$work/refusals.html")
awk -v a="$replay_json" -v b="$replay_page" -v c="$refusals_json" -v d="$refusals_page" -v n="$rounds" \
    -v s="$replay_size" -v t="$refusals_size" 'BEGIN {
  split(a, A, ","); split(b, B, ","); split(c, C, ","); split(d, D, ",")
  printf "best of %d (wall-clock; CPU in brackets):\n", n
  printf "  replay --by-sender: JSON %.3f s [%.3f], JSON and page %.3f s [%.3f]: %.2fx (target <= 1.1): %s; page %d bytes\n",
    A[1], A[2], B[1], B[2], B[1] / A[1], (B[1] <= 1.1 * A[1]) ? "met" : "NOT MET", s
  printf "  refusals --by minute, by sender: JSON %.3f s [%.3f], JSON and page %.3f s [%.3f]: %.2fx (target <= 1.1): %s; page %d bytes\n",
    C[1], C[2], D[1], D[2], D[1] / C[1], (D[1] <= 1.1 * C[1]) ? "met" : "NOT MET", t
}'
