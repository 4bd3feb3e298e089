#!/usr/bin/env bash
# The terminal view benchmark: agent output streamed through the real back
# end into an agent tab's terminal in the program's own web view.
#
#   bench/terminal_view/run.sh <mervoline executable> [MiB] [runs]   (default 20 MiB, 5 runs)
#
# Each run starts the program afresh and prints the bytes delivered, the
# time from the first output event to the end marker drawn on the screen
# (and so the rate the view renders at), and the longest gap between two
# animation frames while the output streamed. The last line sums the runs
# up against the targets: the median rate, the largest frame gap of all.
set -eu
program=$(realpath "$1")
mib=${2:-20}
runs=${3:-5}
here=$(dirname "$(realpath "$0")")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
results=()
for run in $(seq 1 "$runs"); do
  scratch=$(mktemp -d)
  home=$scratch/home
  mkdir -p "$home/Documents/mervoline-crewvault/Project" "$home/.config"
  printf -- '---\ntitle: Project\nstatus: active\n---\n# Project\n' > "$home/Documents/mervoline-crewvault/Project/_project.md"
  runtime=$home/.local/share/io.mervoline.desktop/claude-runtime/2.1.186
  mkdir -p "$runtime"
  cp "$here/claude" "$runtime/claude"
  status=0
  output=$(env -i PATH="/usr/local/bin:/usr/bin:/bin" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" BENCH_MIB="$mib" \
    TMPDIR="$scratch" NO_AT_BRIDGE=1 LANG=C.UTF-8 MVL_CLAUDE_RELEASE_BASE=http://127.0.0.1:9 \
    xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
    python3 "$here/run.py" "$program" "$home/Documents/mervoline-crewvault" 2>&1) || status=$?
  rm -rf "$scratch"
  printf '%s\n' "$output" | grep '^run:' | sed "s/^run:/run $run:/" || true
  result=$(printf '%s\n' "$output" | grep '^RESULT ' || true)
  if [ "$status" != 0 ] || [ -z "$result" ]; then
    printf '%s\n' "$output" | grep -v '^dbus-daemon\|^\[app\]\|^\[memory\]\|^\[friction\]' | tail -20
    echo "terminal view: run $run failed"
    exit 1
  fi
  results+=("${result#RESULT }")
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = [line.split() for line in sys.stdin if line.strip()]
rates = [float(r[0]) for r in rows]
gaps = [float(r[1]) for r in rows]
print("terminal view: %.1f MB/s median of %d (target \u2265 15), largest frame gap %.0f ms (target \u2264 50)"
      % (statistics.median(rates), len(rows), max(gaps)))'
