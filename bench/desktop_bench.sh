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
for tool in xvfb-run dbus-run-session WebKitWebDriver python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "desktop_bench needs $tool"; exit 1; }
done

. "$here/../tests/e2e/page_env.sh"
make_home workspace
on_display MVL_BENCH_DIST="$here/../frontend/dist" -- python3 "$here/desktop_bench.py" "$program" "$runs"
