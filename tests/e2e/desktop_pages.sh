#!/usr/bin/env bash
# Page tests of the desktop program through WebKitWebDriver (desktop_pages.py),
# on a virtual display with a private session bus and a fresh home folder.
#
#   desktop_pages.sh <mervoline executable>
set -u

program=$1
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "desktop page tests"
make_home
# The system's handler for files and folders: a stand-in that writes each
# address it is given to a file.
types="inode/directory;text/plain;application/pdf;application/x-shellscript;text/x-python;text/x-python3;"
types+="application/x-java-archive;application/zip;application/x-ms-dos-executable;application/x-msi;"
types+="application/vnd.debian.binary-package;application/vnd.appimage;application/x-executable;"
types+="application/x-sharedlib;application/x-pie-executable;application/x-desktop;application/octet-stream;"
mkdir -p "$home/.local/share/applications" "$home/bin"
cat >"$home/bin/record-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$scratch/opened"
SCRIPT
chmod +x "$home/bin/record-open"
cat >"$home/.local/share/applications/record-open.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Record open
Exec=$home/bin/record-open %u
MimeType=$types
DESKTOP
{
  echo "[Default Applications]"
  IFS=';'
  for type in $types; do echo "$type=record-open.desktop"; done
} >"$home/.config/mimeapps.list"
on_display -- python3 "$page_env_dir/desktop_pages.py" "$program" "$scratch"
