#!/usr/bin/env bash
# The editor page timings (editor_bench.py)
# on a virtual display with a fresh home folder whose workspace is the fixture workspace.
#
#   bench/editor_bench.sh <mervoline executable>
set -eu
program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home/Documents" "$scratch/home/.config" "$scratch/home/.local/share"
cp -r "$here/../tests/fixtures/dashboard-workspace" "$scratch/home/Documents/mervoline-crewvault"
env -i PATH="$PATH" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache" \
  TMPDIR="$scratch" NO_AT_BRIDGE=1 LANG=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  python3 "$here/editor_bench.py" "$program" "$scratch" 2>&1 | grep -v '^dbus-daemon\|^\[app\]'
exit "${PIPESTATUS[0]}"
