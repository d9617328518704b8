#!/bin/sh
# Configures the project with upgrade addresses that are refused and checks
# that none of them stays in the cache: the last accepted address comes back,
# or, on a first configure, none is left at all.
set -u
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
problem() { echo "FAIL: $*"; fail=1; }

configure() {
  cmake -S "$source_dir" -B "$work/$1" -G Ninja -DMSGSIEVE_BUILD_TESTS=OFF -DMSGSIEVE_BUILD_TOOLS=OFF \
    -DMSGSIEVE_UPGRADE_ADDRESS="$2" >"$work/$1.log" 2>&1
}
cached() { sed -n 's/^MSGSIEVE_UPGRADE_ADDRESS:STRING=//p' "$work/$1/CMakeCache.txt"; }

configure kept https://chat.example.org/upgrade || problem "a good address was refused: $(cat "$work/kept.log")"
for bad in 'https://chat.example.org/up grade' 'https://x/";system("id")' 'a\b' 'a;b' ''; do
  if configure kept "$bad"; then
    problem "address '$bad' was accepted"
  else
    grep -q "MSGSIEVE_UPGRADE_ADDRESS .* refused" "$work/kept.log" || problem "no reason given for '$bad'"
  fi
  [ "$(cached kept)" = https://chat.example.org/upgrade ] || problem "after '$bad' the cache holds '$(cached kept)'"
done

configure fresh 'has space' && problem "address 'has space' was accepted"
grep -q '^MSGSIEVE_UPGRADE_ADDRESS:' "$work/fresh/CMakeCache.txt" && problem "a first refused address stays in the cache"

[ "$fail" -eq 0 ] && echo "refused upgrade addresses leave the cache as it was"
exit "$fail"
