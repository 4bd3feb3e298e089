#!/usr/bin/env bash
# The desktop program's start, view switches, page scripts and idle cost
# (desktop_bench.py), on a virtual display with a private session bus and a
# fresh home folder whose workspace is a copy of
# tests/fixtures/dashboard-workspace.
#
#   desktop_bench.sh <mervoline executable> [runs]
set -eu

program=$(realpath "$1")
runs="${2:-3}"
here=$(dirname "$(realpath "$0")")
. "$here/../tests/e2e/page_env.sh"
require_display_tools desktop_bench
make_home workspace
on_display MVL_BENCH_DIST="$here/../frontend/dist" -- python3 "$here/desktop_bench.py" "$program" "$runs"
