#!/usr/bin/env bash
# Screenshots of the dashboard's views in English and Polish (screenshots.py),
# on a virtual display with a private session bus and a fresh home folder
# whose workspace is a copy of tests/fixtures/dashboard-workspace.
#
#   screenshots.sh <mervoline executable> <output folder>
set -eu

program=$(realpath "$1")
out=$(mkdir -p "$2" && realpath "$2")
here=$(dirname "$(realpath "$0")")
for tool in xvfb-run dbus-run-session WebKitWebDriver python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "screenshots need $tool"; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home/Documents"
cp -r "$here/../fixtures/dashboard-workspace" "$scratch/home/Documents/mervoline-crewvault"
# The agent tab runs the stand-in claude as the pinned runtime.
runtime=$scratch/home/.local/share/io.mervoline.desktop/claude-runtime/2.1.186
mkdir -p "$runtime"
cp "$here/agent/claude" "$runtime/claude"
env -i PATH="$PATH" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache" \
  TMPDIR="$scratch" NO_AT_BRIDGE=1 LANG=C.UTF-8 MVL_CLAUDE_RELEASE_BASE=http://127.0.0.1:9 \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  python3 "$here/screenshots.py" "$program" "$out" 2>&1 | grep -v '^dbus-daemon'
exit "${PIPESTATUS[0]}"
