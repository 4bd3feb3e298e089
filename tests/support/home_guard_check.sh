#!/usr/bin/env bash
# Fails when anything of the program's own appeared or changed in the real
# profile while the tests ran: the tests must keep to their private folders.
stamp=$1
home=${HOME:-}
[ -n "$home" ] && [ -d "$home" ] || exit 0
bad=$(find "$home/.config/io.mervoline.desktop" "$home/.local/share/io.mervoline.desktop" \
           "$home/.config/autostart" "$home/Documents/mervoline" "$home/Documents/mervoline-crewvault" \
           "$home/mervoline" "$home/mervoline-crewvault" "$home/.claude/skills" \
           -newer "$stamp" 2>/dev/null | head -n 20)
if [ -n "$bad" ]; then
  echo "tests wrote into the real profile:"
  echo "$bad"
  exit 1
fi
echo "real profile untouched"
