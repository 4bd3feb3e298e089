#!/usr/bin/env bash
# Page tests of the dashboard (dashboard_pages.py) in the program's own view,
# against the real back end, on a virtual display with a private session bus
# and a fresh home folder whose workspace is a copy of
# tests/fixtures/dashboard-workspace. Links given to the system land in a
# stand-in browser that writes each address to a file.
#
#   dashboard_pages.sh <mervoline executable>
set -u

program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
for tool in xvfb-run dbus-run-session WebKitWebDriver python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "dashboard page tests skipped: $tool is not installed"
    exit 0
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
home=$scratch/home
mkdir -p "$home/Documents" "$home/.config" "$home/.local/share/applications" "$home/bin"
cp -r "$here/../fixtures/dashboard-workspace" "$home/Documents/mervoline-crewvault"
cat >"$home/bin/record-url" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$scratch/opened-urls"
SCRIPT
chmod +x "$home/bin/record-url"
cat >"$home/.local/share/applications/record-url.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Record URL
Exec=$home/bin/record-url %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
cat >"$home/.config/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=record-url.desktop
x-scheme-handler/https=record-url.desktop
LIST
env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  TMPDIR="$scratch" NO_AT_BRIDGE=1 LANG=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  python3 "$here/dashboard_pages.py" "$program" "$scratch" 2>&1 | grep -v '^dbus-daemon\|^\[app\]'
exit "${PIPESTATUS[0]}"
