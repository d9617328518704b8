#!/usr/bin/env bash
# The instructions msgsieve-host's commands take on one capture, counted by
# callgrind over the whole process (start-up and the summary included), so
# that the figure does not move with the machine's load: replay with the
# pass-through plug-in and with msgsieve.so, replay --by-sender, records
# --count with a filter, records listed as lines and as JSON Lines, and
# records -w of the 'uLoc' and 'ping' records. Prints each count and, with
# the capture's message count, the count a message.
#
#   bench/tool_instructions.sh CAPTURE [BUILD-DIR]
#
# bench/README.md's figures are of `msgsieve-make-capture --messages 100000`.
set -euo pipefail

capture=${1:?usage: $0 CAPTURE [BUILD-DIR]}
build=${2:-build/default}
tool=$build/tools/msgsieve-host
[[ -r $capture ]] || { echo "$0: cannot read $capture" >&2; exit 1; }
[[ -x $tool ]] || { echo "$0: no host tool at $tool" >&2; exit 1; }
command -v valgrind > /dev/null || { echo "$0: needs valgrind" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tool_instructions.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

messages=$("$tool" records --count "$capture" 2> /dev/null | awk '{ gsub(",", "", $1); print $1 }')
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" > /dev/null 2> "$scratch/log" || true
  awk '/Collected :/ { print $NF }' "$scratch/log"
}
row() {
  local name=$1
  shift
  local instructions
  instructions=$(count "$@")
  awk -v n="$name" -v i="$instructions" -v m="$messages" \
    'BEGIN { printf "%-26s %14.0f instructions, %8.1f a message\n", n, i, i / m }'
}
echo "$capture: $messages messages"
row "replay, pass-through" "$tool" -p "$build/bench/libmsgsieve_pass_through.so" replay "$capture"
row "replay" "$tool" replay "$capture"
row "replay --by-sender" "$tool" replay --by-sender "$capture"
row "records --count --sender" "$tool" records --count --sender 500 "$capture"
row "records" "$tool" records "$capture"
row "records --format=json" "$tool" records --format=json "$capture"
row "records -w uLoc, ping" "$tool" records -w "$scratch/slice" --type uLoc --type ping "$capture"
