#!/usr/bin/env bash
# Page tests of the editor page's assistant panel (editor_assistant_pages.py)
# in the program's own views, against the real back end and a fake portal on
# 127.0.0.1; with a second argument, its screenshots go to that folder.
#
#   editor_assistant_pages.sh <mervoline executable> [screenshot folder]
set -u

program=$(realpath "$1")
shots=
if [ -n "${2:-}" ]; then shots=$(mkdir -p "$2" && realpath "$2"); fi
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "Editor assistant page tests"
make_home workspace
on_display -- python3 "$page_env_dir/editor_assistant_pages.py" "$program" "$scratch" $shots
