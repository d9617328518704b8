#!/bin/bash
# A real Prometheus server scrapes msgsieve-host watch once a second while
# the stand-in host's refusals are written to a log, which is rotated by
# rename and then by copy and truncate, and more is written: the sum of
# msgsieve_refusals_total that Prometheus holds must come to the number
# written, nothing lost or counted twice. Both are started on 127.0.0.1
# with ports of their own, a temporary configuration and storage, and
# stopped by their process ids; every wait is bounded.
#
#   watch_prometheus_test.sh TOOL SCENARIO
set -u
tool=$1
scenario=$2
if ! command -v prometheus >/dev/null 2>&1; then
  echo "skipped: the prometheus server is not installed (Debian's prometheus; scripts/install-deps installs it)"
  exit 77
fi
folder=$(mktemp -d "${TMPDIR:-/tmp}/msgsieve_prometheus.XXXXXX")
watch_pid=
prometheus_pid=
stop() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null
  [ -n "$prometheus_pid" ] && kill "$prometheus_pid" 2>/dev/null
  [ -n "$watch_pid" ] && wait "$watch_pid" 2>/dev/null
  [ -n "$prometheus_pid" ] && wait "$prometheus_pid" 2>/dev/null
  rm -rf "$folder"
}
trap stop EXIT
fail() {
  echo "FAILED: $*"
  echo "--- watch's standard error:"; cat "$folder/watch.err"
  echo "--- prometheus's last lines:"; tail -5 "$folder/prometheus.err"
  exit 1
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Waits up to $1 seconds for the command after it to succeed.
within() {
  local seconds=$1
  shift
  local until=$((SECONDS + seconds))
  while [ $SECONDS -le $until ]; do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

log=$folder/host.log
"$tool" run --log "$folder/part.log" "$scenario" >/dev/null || fail "the stand-in host did not run the scenario"
per_part=$("$tool" refusals --format=json "$folder/part.log" | jq '.total.refused')
[ "$per_part" -gt 0 ] || fail "the scenario refuses nothing"

watch_port=$(free_port)
"$tool" watch --metrics "127.0.0.1:$watch_port" "$log" >/dev/null 2>"$folder/watch.err" &
watch_pid=$!
watch_sum() {
  curl -s "http://127.0.0.1:$watch_port/metrics" |
    awk '/^msgsieve_refusals_total\{/ { sum += $NF } END { print sum + 0 }'
}
watch_has() { [ "$(watch_sum)" = "$1" ]; }

prometheus_port=$(free_port)
cat >"$folder/prometheus.yml" <<CONFIG
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: msgsieve
    static_configs:
      - targets: ['127.0.0.1:$watch_port']
CONFIG
prometheus --config.file="$folder/prometheus.yml" --storage.tsdb.path="$folder/data" \
  --web.listen-address="127.0.0.1:$prometheus_port" 2>"$folder/prometheus.err" &
prometheus_pid=$!

written=0
write_part() {
  cat "$folder/part.log" >>"$1"
  written=$((written + per_part))
}
write_part "$log"
write_part "$log"
within 20 watch_has $written || fail "watch counted $(watch_sum) of $written before the rotations"
# Rotation by rename: the host writes on to the old file for a while.
mv "$log" "$log.1"
write_part "$log.1"
write_part "$log"
within 20 watch_has $written || fail "watch counted $(watch_sum) of $written after the rename"
# Rotation by copy and truncate.
cp "$log" "$log.2"
: >"$log"
write_part "$log"
write_part "$log"
within 20 watch_has $written || fail "watch counted $(watch_sum) of $written after the truncation"

query() {
  curl -s --get "http://127.0.0.1:$prometheus_port/api/v1/query" \
    --data-urlencode 'query=sum(msgsieve_refusals_total)' | jq -r '.data.result[0].value[1] // "none"'
}
prometheus_has() { [ "$(query)" = "$1" ]; }
within 60 prometheus_has $written || fail "Prometheus holds $(query) refusals of the $written written"
# Two scrapes later, still the same: nothing counted twice.
sleep 2
prometheus_has $written || fail "Prometheus holds $(query) refusals of the $written written, two scrapes later"
rotations=$(curl -s --get "http://127.0.0.1:$prometheus_port/api/v1/query" \
  --data-urlencode 'query=sum by (how) (msgsieve_log_rotations_total)' |
  jq -r '[.data.result[] | "\(.metric.how)=\(.value[1])"] | sort | join(" ")')
[ "$rotations" = "renamed=1 truncated=1" ] || fail "Prometheus holds the rotations $rotations"
kill "$watch_pid"
wait "$watch_pid"
status=$?
watch_pid=
[ $status -eq 0 ] || fail "SIGTERM ended watch with status $status"
echo "Prometheus holds all $written refusals written, across a rename and a truncation"
