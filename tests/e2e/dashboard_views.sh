#!/usr/bin/env bash
# Page tests of the dashboard's views (dashboard_views.py) in the program's
# own view, against the real back end, on a virtual display with a private
# session bus and a fresh home folder whose workspace is a copy of
# tests/fixtures/dashboard-workspace.
#
#   dashboard_views.sh <mervoline executable>
set -u

program=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "dashboard view tests"
make_home workspace
on_display -- python3 "$page_env_dir/dashboard_views.py" "$program" "$scratch"
