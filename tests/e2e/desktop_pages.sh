#!/usr/bin/env bash
# Page tests of the desktop program through WebKitWebDriver (desktop_pages.py),
# on a virtual display with a private session bus and a fresh home folder.
#
#   desktop_pages.sh <mervoline executable>
set -u

program=$1
for tool in xvfb-run dbus-run-session WebKitWebDriver python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "desktop page tests skipped: $tool is not installed"
    exit 0
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"
env -i PATH="$PATH" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache" \
  TMPDIR="$scratch" NO_AT_BRIDGE=1 LANG=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  python3 "$(dirname "$0")/desktop_pages.py" "$program" "$scratch" 2>&1 | grep -v '^dbus-daemon'
exit "${PIPESTATUS[0]}"
