#!/usr/bin/env bash
# Screenshots of the dashboard's views in English and Polish (screenshots.py),
# on a virtual display with a private session bus and a fresh home folder
# whose workspace is a copy of tests/fixtures/dashboard-workspace.
#
#   screenshots.sh <mervoline executable> <output folder>
set -eu

program=$(realpath "$1")
out=$(mkdir -p "$2" && realpath "$2")
here=$(dirname "$(realpath "$0")")
. "$here/page_env.sh"
require_display_tools screenshots
make_home workspace
# The agent views run the stand-in claude as the pinned runtime.
runtime=$home/.local/share/io.mervoline.desktop/claude-runtime/2.1.186
mkdir -p "$runtime" && cp "$here/agent/claude" "$runtime/claude"
# MVL_SHOTS=name,name takes only those views.
on_display MVL_SHOTS="${MVL_SHOTS:-}" -- python3 "$here/screenshots.py" "$program" "$out"
