#!/usr/bin/env bash
# Sign-in in the real login window (login_window.py) against the fake portal,
# on a virtual display with a private session bus and a fresh home folder.
#
#   login_window.sh <mervoline executable> <fake_portal_server executable>
set -u

program=$1
portal=$2
for tool in xvfb-run dbus-run-session WebKitWebDriver python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "login window test skipped: $tool is not installed"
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
  python3 "$(dirname "$0")/login_window.py" "$program" "$portal" "$scratch" 2>&1 | grep -v '^dbus-daemon'
exit "${PIPESTATUS[0]}"
