#!/usr/bin/env bash
# The profile guard against a clone in each place a user puts one: the
# build's and the tests' output beneath the clone passes, a write of the
# program's own into the profile fails, wherever the clone is.
#   home_guard_selftest.sh <home_guard_check.sh>
set -u
guard=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# check <clone beneath home, "" for the home folder> <write beneath home, "" for none> <expected rc>
check() {
  local clone_rel=$1 write_rel=$2 expected=$3
  local home="$scratch/home-$RANDOM$RANDOM"
  mkdir -p "$home/.config/io.mervoline.desktop" "$home/.local/share/io.mervoline.desktop/db" \
           "$home/.cache" "$home/Documents/mervoline-crewvault/Projekt" "$home/.config/autostart"
  local clone="$home${clone_rel:+/$clone_rel}"
  # A write into the clone is the clone's own.
  case "/$write_rel" in "/$clone_rel"/*) [ -n "$clone_rel" ] && return ;; esac
  mkdir -p "$clone/src" "$clone/build/tests"
  find "$home" -exec touch -d '-2 minutes' {} +
  touch -d '-1 minute' "$clone/build/home_guard.stamp"
  # What a test run writes into the clone: build output, a test's output.
  touch "$clone/build/tests/output.log" "$clone/src/generated.h"
  mkdir -p "$clone/build/screenshots" && touch "$clone/build/screenshots/a.png"
  if [ -n "$write_rel" ]; then
    mkdir -p "$(dirname "$home/$write_rel")"
    echo x >"$home/$write_rel"
  fi
  env -i PATH="$PATH" HOME="$home" bash "$guard" "$clone/build/home_guard.stamp" "$clone" "$clone/build" >/dev/null
  local rc=$?
  if [ "$rc" != "$expected" ]; then
    echo "FAIL: clone at ~/${clone_rel}, write ${write_rel:-none}: exit $rc, expected $expected"
    failures=$((failures + 1))
  fi
}

for clone in "" mervoline src/mervoline Documents/mervoline; do
  check "$clone" "" 0
  for write in .config/io.mervoline.desktop/config.json \
               .local/share/io.mervoline.desktop/db/index.sqlite \
               .cache/io.mervoline.desktop/thumbnail.png \
               .config/autostart/io.mervoline.desktop.desktop \
               Documents/mervoline-crewvault/Projekt/TASKS.md \
               Documents/mervoline/Projekt/notes.md \
               .claude/skills/mervoline/SKILL.md; do
    check "$clone" "$write" 1
  done
done
# The workspace folder in the home folder when the clone is elsewhere.
check src/mervoline mervoline-crewvault/Projekt/TASKS.md 1
check src/mervoline mervoline/Projekt/TASKS.md 1

[ "$failures" = 0 ] && echo "profile guard: every case as expected"
exit "$failures"
