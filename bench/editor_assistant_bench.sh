#!/usr/bin/env bash
# How long the editor assistant's first streamed piece takes from the fake
# portal's send (on 127.0.0.1) to the panel's text in the real editor view
# (tests/e2e/editor_assistant_pages.py --bench), on a virtual display.
#
#   bench/editor_assistant_bench.sh <mervoline executable> [runs]
set -u
program=$(realpath "$1")
runs=${2:-30}
. "$(dirname "$(realpath "$0")")/../tests/e2e/page_env.sh"
need_display_tools "Editor assistant benchmark"
make_home workspace
on_display -- python3 "$page_env_dir/editor_assistant_pages.py" "$program" "$scratch" --bench "$runs"
