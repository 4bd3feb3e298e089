#!/usr/bin/env bash
# Page tests of the dashboard (dashboard_pages.py) in the program's own view,
# against the real back end, on a virtual display with a private session bus
# and a fresh home folder whose workspace is a copy of
# tests/fixtures/dashboard-workspace. Links given to the system land in a
# stand-in browser that writes each address to a file.
#
#   dashboard_pages.sh <mervoline executable>
set -u

program=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "dashboard page tests"
make_home workspace
record_opened_urls
on_display -- python3 "$page_env_dir/dashboard_pages.py" "$program" "$scratch"
