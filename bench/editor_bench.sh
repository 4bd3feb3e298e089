#!/usr/bin/env bash
# The editor page timings (editor_bench.py)
# on a virtual display with a fresh home folder whose workspace is the fixture workspace.
#
#   bench/editor_bench.sh <mervoline executable>
set -eu
. "$(dirname "$(realpath "$0")")/view_bench.sh"
run_view_bench editor_bench.py "$1"
