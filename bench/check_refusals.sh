#!/bin/sh
# The generator's promise for a version 2 capture: every message msgsieve.so
# refuses in its replay is one the mix made malformed, and every malformed one
# is refused; none is refused for want of a fitting sender or room.
#
#   bench/check_refusals.sh GENERATOR HOST-TOOL PLUGIN WORK-FILE
set -eu
generator=$1 tool=$2 plugin=$3 capture=$4
malformed=$("$generator" --messages 50000 "$capture" 2>&1 | sed -n 's/.* messages (\([0-9]*\) malformed).*/\1/p')
refused=$("$tool" --plugin="$plugin" --no-progress replay "$capture" | awk '$1 == "total" { print $4 }')
rm -f "$capture"
echo "malformed $malformed, refused $refused"
[ -n "$malformed" ] && [ "$malformed" -gt 0 ] && [ "$malformed" = "$refused" ]
