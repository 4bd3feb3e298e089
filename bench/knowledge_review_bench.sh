#!/usr/bin/env bash
# The knowledge cards view and review view timings (knowledge_review_bench.py)
# on a virtual display with a fresh home folder whose workspace is the fixture workspace.
#
#   bench/knowledge_review_bench.sh <mervoline executable>
set -eu
. "$(dirname "$(realpath "$0")")/view_bench.sh"
run_view_bench knowledge_review_bench.py "$1"
