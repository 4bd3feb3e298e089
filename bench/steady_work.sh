#!/usr/bin/env bash
# Steady work on the desktop program (steady_work.py) on a virtual display,
# with a private session bus and a fresh home folder whose workspace is a
# copy of tests/fixtures/dashboard-workspace: 30 minutes unless told.
#
#   steady_work.sh <mervoline executable> [minutes] [idle minutes] [minutes between page loads]
set -eu

program=$(realpath "$1")
minutes="${2:-30}"
idle="${3:-3}"
reloads="${4:-10}"
here=$(dirname "$(realpath "$0")")
. "$here/../tests/e2e/page_env.sh"
require_display_tools steady_work
make_home workspace
on_display -- python3 "$here/steady_work.py" "$program" "$scratch" "$minutes" "$idle" "$reloads"
