#!/usr/bin/env bash
# Runs a launcher on a virtual display (Xvfb), where it saves every window it opens as a PNG in
# the folder and closes it: the main dialog is <folder>/102.png, whose path is printed.
#
#   snapshot.sh <BrisaldeLauncher> <folder>
#
# The pictures are made in a folder of their own, which replaces the folder only once the main
# dialog is in it: a run that saves no main dialog (another launcher running, say) leaves the
# pictures of an earlier run as they were, says so on standard error and exits with the
# launcher's status, or 1 when that was 0. Otherwise the exit status is the launcher's.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <BrisaldeLauncher> <folder>" >&2
  exit 2
fi
launcher=$1
snapshots=${2%/}
fresh="$snapshots.new"

rm -rf "$fresh"
status=0
BRISALDE_UI_SNAPSHOT="$fresh" xvfb-run -a -s "-screen 0 1280x1024x24" "$launcher" >/dev/null ||
  status=$?
if [ -f "$fresh/102.png" ]; then
  rm -rf "$snapshots"
  mv "$fresh" "$snapshots"
  echo "The main dialog: $snapshots/102.png"
  exit "$status"
fi
rm -rf "$fresh"
echo "The main dialog was not saved (the launcher ended with status $status)." >&2
if [ -f "$snapshots/102.png" ]; then
  echo "The picture of an earlier run stays: $snapshots/102.png" >&2
fi
[ "$status" -ne 0 ] || status=1
exit "$status"
