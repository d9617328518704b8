#!/bin/sh
# scripts/install-deps against stand-ins of dpkg-query, apt-get, dpkg, id
# and sleep: a package whose triggers are still pending is installed, and
# an apt whose lock another apt holds is waited for, not failed on.
set -eu
script="$1/scripts/install-deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
stub() { printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1" && chmod +x "$work/bin/$1"; }
stub id 'echo 0'
stub sleep 'exit 0'
stub dpkg 'echo i386'
failed=0

# case NAME STATUS UPDATE-FAILURES EXPECTED-EXIT EXPECTED-CALLS
check() {
  stub dpkg-query "case \"\$3\" in jq) printf '%s\\n' '$2';; *) echo 'install ok installed';; esac"
  echo 0 >"$work/failures"
  stub apt-get "echo \"\$*\" >>'$work/calls'
case \"\$*\" in *update*) n=\$(cat '$work/failures'); echo \$((n + 1)) >'$work/failures'; [ \$n -ge $3 ] || exit 100;; esac"
  : >"$work/calls"
  status=0
  PATH="$work/bin:$PATH" sh "$script" >/dev/null 2>&1 || status=$?
  calls=$(tr '\n' '|' <"$work/calls")
  if [ "$status" != "$4" ] || [ "$calls" != "$5" ]; then
    echo "FAIL $1: exit $status (wanted $4), calls '$calls' (wanted '$5')" >&2
    failed=1
  fi
}

wait="-o DPkg::Lock::Timeout=600"
check "triggers pending" "install ok triggers-pending" 0 0 ""
check "triggers awaited" "install ok triggers-awaited" 0 0 ""
check "missing" "unknown ok not-installed" 0 0 "$wait update -qq|$wait install -y -qq --no-install-recommends jq|"
check "a held lock" "unknown ok not-installed" 2 0 \
  "$wait update -qq|$wait update -qq|$wait update -qq|$wait install -y -qq --no-install-recommends jq|"
exit "$failed"
