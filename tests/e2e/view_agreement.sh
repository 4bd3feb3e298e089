#!/usr/bin/env bash
# Page checks that the dashboard's views agree on their counts and show
# links as links (view_agreement.py), in the program's own view against the
# real back end on a copy of tests/fixtures/dashboard-workspace.
#
#   view_agreement.sh <mervoline executable>
set -u

program=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "view agreement page tests"
make_home workspace
on_display -- python3 "$page_env_dir/view_agreement.py" "$program" "$scratch"
