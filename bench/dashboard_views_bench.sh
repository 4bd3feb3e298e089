#!/usr/bin/env bash
# The dashboard view timings (dashboard_views_bench.py) on a virtual display
# with a fresh home folder whose workspace is the fixture workspace plus a
# 2,000-file corpus project.
#
#   bench/dashboard_views_bench.sh <mervoline executable>
set -eu
. "$(dirname "$(realpath "$0")")/view_bench.sh"
run_view_bench dashboard_views_bench.py "$1"
