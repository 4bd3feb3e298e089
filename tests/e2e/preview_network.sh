#!/usr/bin/env bash
# The HTML preview's network test (preview_network.py) in the program's own
# view, on a virtual display with a private session bus and a fresh home
# folder whose workspace is a copy of tests/fixtures/dashboard-workspace.
#
#   preview_network.sh <mervoline executable>
set -u

program=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "preview network test"
make_home workspace
on_display -- python3 "$page_env_dir/preview_network.py" "$program" "$scratch"
