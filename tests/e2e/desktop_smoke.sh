#!/usr/bin/env bash
# Display test of the desktop program: under a virtual X server and a private
# session bus, with a fresh home folder, the program starts, shows the
# dashboard in its main window (screenshot in the build folder), loads it
# again when its web process is killed (and after the third end in a minute
# shows a message whose button loads it), keeps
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
rm -f "$shot" "${shot%.png}-crash.png"

cat >"$scratch/inner.sh" <<'INNER'
set -u
program=$1
shot=$2
log=$3
xclick=$4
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

# A page whose web process is killed comes back; after the third end within
# a minute the view shows a message instead, and its button loads the page.
web_processes() { pgrep -P "$pid" WebKitWebProc; }
seen() { grep -c "$1" "$log"; }
wait_log() {
  for _ in $(seq 1 100); do
    [ "$(seen "$1")" -ge "$2" ] && return 0
    sleep 0.2
  done
  return 1
}
for round in 1 2 3; do
  for _ in $(seq 1 100); do
    [ -n "$(web_processes)" ] && break
    sleep 0.2
  done
  [ -n "$(web_processes)" ] || fail "no web process to kill (round $round)"
  for web in $(web_processes); do kill -9 "$web"; done
  if [ "$round" -lt 3 ]; then
    wait_log "dashboard loads its page again" "$round" || fail "the dashboard did not load its page again"
  fi
done
wait_log 'dashboard crashed 3 times within a minute' 1 || fail "no message after the third end"
# The message's button: the first run of ten dark rows in the window's
# middle column (the text above it has the same colour, in thinner lines).
button_y=
for _ in $(seq 1 100); do
  import -window root "${shot%.png}-crash.png" || fail "no screenshot"
  button_y=$(convert "${shot%.png}-crash.png" -crop 1x500+640+150 +repage -depth 8 txt:- |
    awk -F'[,:]' '/#2B2824/ { if (++run == 10) { print $2 + 150 - 4; exit } next } { run = 0 }')
  [ -n "$button_y" ] && break
  sleep 0.2
done
[ -n "$button_y" ] || fail "the message shows no reload button"
python3 "$xclick" 640 "$button_y"
wait_log 'dashboard loads its page again on request' 1 || fail "the reload button did not load the page"
echo "a crashed page came back; the reload button loaded it"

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
. "$(dirname "$(realpath "$0")")/page_env.sh"
mapfile -t debug_vars < <(sanitizer_vars)
env -i PATH="$PATH" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache" \
  TMPDIR="$scratch" NO_AT_BRIDGE=1 LANG=C.UTF-8 "${debug_vars[@]}" \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  bash "$scratch/inner.sh" "$program" "$shot" "$log" "$(dirname "$(realpath "$0")")/xclick.py"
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
