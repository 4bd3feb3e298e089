#!/usr/bin/env bash
# Page test of a new user's first start (workspace_chooser.py): from an
# empty home, the welcome screen chooses the workspace through the folder
# dialog (answered by the test hook), reaches Today with a side bar that
# says what makes a project, and SIGTERM ends the program through its
# orderly shutdown.
#
#   workspace_chooser.sh <mervoline executable> [screenshot folder]
set -u

program=$(realpath "$1")
shots=
if [ -n "${2:-}" ]; then shots=$(mkdir -p "$2" && realpath "$2"); fi
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "Workspace chooser page test"
make_home
on_display -- python3 "$page_env_dir/workspace_chooser.py" "$program" "$scratch" $shots
