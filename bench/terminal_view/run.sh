#!/usr/bin/env bash
# The terminal view benchmark: agent output streamed through the real back
# end into an agent tab's terminal in the program's own web view.
#
#   bench/terminal_view/run.sh <mervoline executable> [MiB]   (default 20)
#
# Prints the bytes delivered, the time from the first output event to the
# end marker drawn on the screen (and so the rate the view renders at), and
# the longest gap between two animation frames while the output streamed.
set -eu
program=$(realpath "$1")
mib=${2:-20}
here=$(dirname "$(realpath "$0")")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
home=$scratch/home
mkdir -p "$home/Documents/mervoline-crewvault/Project" "$home/.config"
printf -- '---\ntitle: Project\nstatus: active\n---\n# Project\n' > "$home/Documents/mervoline-crewvault/Project/_project.md"
runtime=$home/.local/share/io.mervoline.desktop/claude-runtime/2.1.186
mkdir -p "$runtime"
cp "$here/claude" "$runtime/claude"
env -i PATH="/usr/local/bin:/usr/bin:/bin" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" BENCH_MIB="$mib" \
  TMPDIR="$scratch" NO_AT_BRIDGE=1 LANG=C.UTF-8 MVL_CLAUDE_RELEASE_BASE=http://127.0.0.1:9 \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  python3 "$here/run.py" "$program" "$home/Documents/mervoline-crewvault" 2>&1 | grep -v '^dbus-daemon\|^\[app\]'
exit "${PIPESTATUS[0]}"
