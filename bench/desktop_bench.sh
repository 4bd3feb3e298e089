#!/usr/bin/env bash
# The desktop program's start, view switches, page scripts and idle cost
# (desktop_bench.py), on a virtual display with a private session bus and a
# fresh home folder whose workspace is a copy of
# tests/fixtures/dashboard-workspace.
#
#   desktop_bench.sh <mervoline executable> [runs]
set -eu

program=$(realpath "$1")
runs="${2:-3}"
here=$(dirname "$(realpath "$0")")
for tool in xvfb-run dbus-run-session WebKitWebDriver python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "desktop_bench needs $tool"; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home/Documents"
cp -r "$here/../tests/fixtures/dashboard-workspace" "$scratch/home/Documents/mervoline-crewvault"
env -i PATH="$PATH" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache" \
  TMPDIR="$scratch" NO_AT_BRIDGE=1 LANG=C.UTF-8 MVL_BENCH_DIST="$here/../frontend/dist" \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  python3 "${MVL_BENCH_SCRIPT:-$here/desktop_bench.py}" "$program" "$runs" 2>&1 | grep -v '^dbus-daemon'
exit "${PIPESTATUS[0]}"
