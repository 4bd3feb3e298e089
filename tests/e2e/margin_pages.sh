#!/usr/bin/env bash
# Page tests of the document editor's margin (margin_pages.py) in the
# program's own view, against the real back end on a copy of
# tests/fixtures/dashboard-workspace and a fake portal on 127.0.0.1; with a
# second argument, its screenshots go to that folder.
#
#   margin_pages.sh <mervoline executable> [screenshot folder]
set -u

program=$(realpath "$1")
shots=
if [ -n "${2:-}" ]; then shots=$(mkdir -p "$2" && realpath "$2"); fi
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "Margin page tests"
make_home workspace
on_display -- python3 "$page_env_dir/margin_pages.py" "$program" "$scratch" $shots
