#!/usr/bin/env bash
# The portal requests of steady work (portal_requests_bench.py) on a virtual
# display with a fresh home folder whose workspace is the fixture workspace.
#
#   bench/portal_requests_bench.sh <mervoline executable> [seconds]
set -eu
. "$(dirname "$(realpath "$0")")/view_bench.sh"
program=$(realpath "$1")
need_display_tools portal_requests_bench.py
make_home workspace
on_display -- python3 "$view_bench_dir/portal_requests_bench.py" "$program" "$scratch" "${2:-180}"
