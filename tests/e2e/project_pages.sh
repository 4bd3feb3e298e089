#!/usr/bin/env bash
# Page tests of the project page of a team project (project_pages.py) in
# the program's own view, against the real back end on a copy of
# tests/fixtures/dashboard-workspace and a fake portal.
#
#   project_pages.sh <mervoline executable>
set -u

program=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "Project page tests"
make_home workspace
on_display -- python3 "$page_env_dir/project_pages.py" "$program" "$scratch"
