#!/bin/sh
# Formats a manual page as man and lintian do, and fails on any warning.
set -u
page=$1
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "$page:"
  echo "$warnings"
  exit 1
fi
echo "$page: no warnings"
