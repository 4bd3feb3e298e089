#!/usr/bin/env bash
# Page test of a new user's first start (workspace_chooser.py): from an
# empty home, the welcome screen chooses the workspace through the folder
# dialog (answered by the test hook), reaches Today, and SIGTERM ends the
# program through its orderly shutdown.
#
#   workspace_chooser.sh <mervoline executable>
set -u

program=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "Workspace chooser page test"
make_home
on_display -- python3 "$page_env_dir/workspace_chooser.py" "$program" "$scratch"
