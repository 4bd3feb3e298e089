#!/usr/bin/env bash
# Page tests of the dashboard's views (dashboard_views.py) in the program's
# own view, against the real back end, on a virtual display with a private
# session bus and a fresh home folder whose workspace is a copy of
# tests/fixtures/dashboard-workspace.
#
#   dashboard_views.sh <mervoline executable>
set -u

program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
for tool in xvfb-run dbus-run-session WebKitWebDriver python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "dashboard view tests skipped: $tool is not installed"
    exit 0
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
home=$scratch/home
mkdir -p "$home/Documents" "$home/.config" "$home/.local/share"
cp -r "$here/../fixtures/dashboard-workspace" "$home/Documents/mervoline-crewvault"
env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  TMPDIR="$scratch" NO_AT_BRIDGE=1 LANG=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  python3 "$here/dashboard_views.py" "$program" "$scratch" 2>&1 | grep -v '^dbus-daemon\|^\[app\]'
exit "${PIPESTATUS[0]}"
