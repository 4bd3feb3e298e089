#!/usr/bin/env bash
# axe-core over the dashboard's views (accessibility.py), on a virtual
# display with a private session bus and a fresh home folder whose workspace
# is a copy of tests/fixtures/dashboard-workspace, as for the screenshots.
#
#   accessibility.sh <mervoline executable> <axe.min.js>
set -u

program=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "accessibility checks"
if [ ! -f "$2" ]; then
  echo "accessibility checks need $2 (npm ci in frontend/)"
  exit 1
fi
axe=$(realpath "$2")
make_home workspace
# The agent views run the stand-in claude as the pinned runtime.
runtime=$home/.local/share/io.mervoline.desktop/claude-runtime/2.1.186
mkdir -p "$runtime" && cp "$page_env_dir/agent/claude" "$runtime/claude"
# MVL_SHOTS=name,name takes only those views.
on_display MVL_SHOTS="${MVL_SHOTS:-}" -- python3 "$page_env_dir/accessibility.py" "$program" "$axe"
