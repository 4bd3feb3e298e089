#!/usr/bin/env bash
# Page test of choosing the workspace twenty times in a row
# (workspace_picks.py): through the folder dialog's test answers, the
# dashboard loading again after each choice, with no crash.
#
#   workspace_picks.sh <mervoline executable>
set -u

program=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "Workspace picks page test"
make_home
on_display -- python3 "$page_env_dir/workspace_picks.py" "$program" "$scratch"
