#!/usr/bin/env bash
# Display test of the desktop program: under a virtual X server and a private
# session bus, with a fresh home folder, the program starts, shows the
# dashboard in its main window (screenshot in the build folder), keeps
# running in the tray when the main window is closed, and ends with exit
# code 0 through the tray's quit item.
#
#   desktop_smoke.sh <mervoline executable> <build folder>
set -u

program=$1
build=$2
for tool in xvfb-run dbus-run-session xwininfo import convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "desktop smoke test skipped: $tool is not installed"
    exit 0
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"
shot="$build/desktop-smoke.png"
rm -f "$shot"

cat >"$scratch/inner.sh" <<'INNER'
set -u
program=$1
shot=$2
log=$3
fail() { echo "FAIL: $*"; kill -9 "$pid" 2>/dev/null; exit 1; }

"$program" --test-hooks 2>"$log" &
pid=$!

# The main window: the top-level window of 1280 x 800.
main_window() { xwininfo -root -children 2>/dev/null | awk '/1280x800/ {print $1; exit}'; }
map_state() { xwininfo -id "$1" 2>/dev/null | awk '/Map State/ {print $3}'; }
window=
for _ in $(seq 1 100); do
  window=$(main_window)
  [ -n "$window" ] && [ "$(map_state "$window")" = IsViewable ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended at start"
  sleep 0.2
done
[ -n "$window" ] || fail "no main window of 1280x800"

# The window cannot be made smaller than 800 x 600.
if command -v xprop >/dev/null 2>&1; then
  xprop -id "$window" WM_NORMAL_HINTS | grep -q 'minimum size: 800 by 600' ||
    fail "no minimum size of 800 x 600"
fi

# The dashboard paints a light background; a failed page stays black. The
# picture is taken again until the page has painted (at most 60 s).
brightness=0
for _ in $(seq 1 120); do
  import -window root "$shot" || fail "no screenshot"
  brightness=$(convert "$shot" -crop 1280x800+0+0 +repage -format '%[fx:mean]' info:)
  awk -v b="$brightness" 'BEGIN { exit !(b > 0.6) }' && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended while its page loaded"
  sleep 0.5
done
awk -v b="$brightness" 'BEGIN { exit !(b > 0.6) }' || fail "the main window is dark ($brightness)"

# Closing the main window hides it; the program goes on in the tray. The
# test hooks listen on real-time signals (SIGUSR1 and SIGUSR2 are the web
# engine's).
kill -s RTMIN+2 "$pid"
for _ in $(seq 1 100); do
  [ "$(map_state "$window")" = IsUnMapped ] && break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null || fail "the program ended when its main window was closed"
[ "$(map_state "$window")" = IsUnMapped ] || fail "the main window is still shown after closing"

# The tray's quit item ends the program with exit code 0.
kill -s RTMIN+1 "$pid"
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after quit"
wait "$pid"
code=$?
[ "$code" -eq 0 ] || fail "quit ended with exit code $code"
echo "quit: exit code 0"
INNER

log="$scratch/mervoline.log"
env -i PATH="$PATH" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache" \
  TMPDIR="$scratch" NO_AT_BRIDGE=1 LANG=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  bash "$scratch/inner.sh" "$program" "$shot" "$log"
status=$?
echo "--- program log"
grep -v '^dbus-daemon' "$log" || true
[ $status -eq 0 ] || exit 1

grep -q 'Local-first start → multi-webview shell (dashboard.html)' "$log" ||
  { echo "FAIL: no start line"; exit 1; }
if grep -qE 'Failed to setup app|error while running Mervoline|CRITICAL' "$log"; then
  echo "FAIL: errors at start"
  exit 1
fi
# The autostart setting is on by default: the entry names the program.
entry="$scratch/home/.config/autostart/io.mervoline.desktop.desktop"
grep -q "^Exec=$(readlink -f "$program")\$" "$entry" || { echo "FAIL: no autostart entry"; exit 1; }
echo "desktop smoke test passed; screenshot: $shot"
