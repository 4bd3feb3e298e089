#!/usr/bin/env bash
# Fails when anything of the program's own appeared or changed in the real
# profile while the tests ran: the tests must keep to their private folders.
#   home_guard_check.sh <stamp> [<source tree> [<build tree>]]
# The source and build trees are the clone's, wherever it is (the home folder
# itself, ~/mervoline, ~/src/...): what changes beneath them is the build's
# and the tests' own output, never the profile's.
stamp=$1
source_tree=${2:-}
build_tree=${3:-}
home=${HOME:-}
[ -n "$home" ] && [ -d "$home" ] || exit 0

# The folders as the program finds them: the XDG variables when absolute,
# else their defaults; the documents folder from user-dirs.dirs.
absolute_or() { case "$1" in /*) echo "$1" ;; *) echo "$2" ;; esac; }
config=$(absolute_or "${XDG_CONFIG_HOME:-}" "$home/.config")
data=$(absolute_or "${XDG_DATA_HOME:-}" "$home/.local/share")
state=$(absolute_or "${XDG_STATE_HOME:-}" "$home/.local/state")
cache=$(absolute_or "${XDG_CACHE_HOME:-}" "$home/.cache")
documents="$home/Documents"
if [ -f "$config/user-dirs.dirs" ]; then
  line=$(grep -E '^XDG_DOCUMENTS_DIR=' "$config/user-dirs.dirs" | tail -n 1)
  value=${line#XDG_DOCUMENTS_DIR=}
  value=${value#\"}
  value=${value%\"}
  value=${value/#\$HOME/$home}
  case "$value" in /*) documents=$value ;; esac
fi

# What the program writes into the profile: its own folders beneath the
# configuration, data, state and cache folders, the autostart entry, the
# workspace and sync folders in the documents folder (and in the home folder,
# where documents is the home folder), the agents' skills.
candidates=()
shopt -s nullglob nocaseglob
for base in "$config" "$data" "$state" "$cache" "$documents" "$home"; do
  for entry in "$base"/*mervoline*; do candidates+=("$entry"); done
done
shopt -u nullglob nocaseglob
candidates+=("$config/autostart" "$home/.claude/skills")

# The clone's trees are cut out by their own path (find's -prune), so a
# profile folder above them is still searched around them.
prune=()
for tree in "$source_tree" "$build_tree"; do
  [ -n "$tree" ] && [ -d "$tree" ] || continue
  real=$(realpath "$tree")
  prune+=(-path "$real" -prune -o)
done

bad=""
for entry in "${candidates[@]}"; do
  [ -e "$entry" ] || continue
  real=$(realpath "$entry")
  found=$(find "$real" "${prune[@]}" -newer "$stamp" -print 2>/dev/null | head -n 20)
  [ -n "$found" ] && bad+="$found"$'\n'
done
if [ -n "$bad" ]; then
  echo "tests wrote into the real profile:"
  printf '%s' "$bad" | head -n 20
  exit 1
fi
echo "real profile untouched"
