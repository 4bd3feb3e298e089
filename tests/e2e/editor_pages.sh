#!/usr/bin/env bash
# Page tests of the editor page (editor_pages.py) in the program's own views,
# against the real back end on a copy of tests/fixtures/dashboard-workspace
# and a mirrored collection in the sync folder; with a second argument, its
# screenshots go to that folder.
#
#   editor_pages.sh <mervoline executable> [screenshot folder]
set -u

program=$(realpath "$1")
shots=
if [ -n "${2:-}" ]; then shots=$(mkdir -p "$2" && realpath "$2"); fi
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "Editor page tests"
make_home workspace
on_display -- python3 "$page_env_dir/editor_pages.py" "$program" "$scratch" $shots
