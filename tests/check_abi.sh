#!/bin/sh
# Checks what a built plug-in shows the dynamic loader: exactly the three
# entry points exported, only libc needed (and the libraries named after the
# object, for one that must have them), no libc symbol version newer than
# GLIBC_2.4 (a 32-bit host may run on an old distribution), and a hardened
# image.
#   check_abi.sh PLUGIN.so [ALSO_NEEDED.so]...
set -u
so=$1
shift
fail=0
problem() { echo "FAIL: $*"; fail=1; }

exported=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exported" = "handleMessage initializeServerPlugin shutdownServerPlugin " ] ||
  problem "exported symbols: $exported"

needed=$(readelf -dW "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
allowed=$(printf '%s\n' libc.so.6 "$@" | sort | tr '\n' ' ')
[ "$needed" = "$allowed" ] || problem "NEEDED: $needed (want $allowed)"

# The newest GLIBC_ version any imported symbol is bound to.
glibc_floor=2.4
newest=$(objdump -T "$so" | sed -n 's/.*(\{0,1\}GLIBC_\([0-9][0-9.]*\))\{0,1\} .*/\1/p' | sort -uV | tail -n 1)
if [ -n "$newest" ] &&
  [ "$(printf '%s\n%s\n' "$newest" "$glibc_floor" | sort -V | tail -n 1)" != "$glibc_floor" ]; then
  problem "needs GLIBC_$newest (want at most GLIBC_$glibc_floor): $(objdump -T "$so" |
    grep -F "GLIBC_$newest" | awk '{print $NF}' | tr '\n' ' ')"
fi

readelf -dW "$so" | grep -q TEXTREL && problem "text relocations"
readelf -dW "$so" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || problem "not linked with BIND_NOW"
readelf -lW "$so" | grep -q GNU_RELRO || problem "no GNU_RELRO segment"
stack=$(readelf -lW "$so" | awk '$1 == "GNU_STACK" {print $7}')
[ "$stack" = "RW" ] || problem "stack flags '$stack' (want RW, not executable)"

# Writable data: only what the C runtime's start files define may live in
# .data or .bss; the plug-in's own code keeps no state there.
writable=$(objdump -t "$so" | awk '$0 ~ / (\.data|\.bss|\.tdata|\.tbss)[ \t]/ {print $NF}' |
  grep -Ev '^(__dso_handle|__TMC_END__|completed\.[0-9]+|\.data|\.bss|_edata|_end|__bss_start|data_start|__data_start)$' |
  tr '\n' ' ')
[ -z "$writable" ] || problem "writable data defined: $writable"

readelf -sW "$so" | grep -q '__stack_chk_fail' || problem "no stack protector references"

if [ $fail -eq 0 ]; then echo "ABI hygiene: ok ($so)"; fi
exit $fail
