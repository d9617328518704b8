#!/bin/sh
# The alert rules shipped as an example: promtool reads them, and their unit
# tests pass. Skipped, and said so, when promtool is not installed.
#   check_alerts.sh FOLDER   (the one that holds msgsieve-alerts.yml)
set -eu
if ! command -v promtool >/dev/null 2>&1; then
  echo "skipped: promtool is not installed (Debian's prometheus; scripts/install-deps installs it)"
  exit 77
fi
cd "$1"
promtool check rules msgsieve-alerts.yml
promtool test rules msgsieve-alerts.test.yml
