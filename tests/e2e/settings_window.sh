#!/usr/bin/env bash
# Page tests of the settings window (settings_window.py) in the program's
# own view, against the real back end and a fake portal; its screenshots in
# both languages go to the given folder.
#
#   settings_window.sh <mervoline executable> <screenshot folder> [<axe.min.js>]
set -u

program=$(realpath "$1")
shots=$(mkdir -p "$2" && realpath "$2")
axe=${3:+$(realpath "$3")}
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "Settings window tests"
make_home
on_display -- python3 "$page_env_dir/settings_window.py" "$program" "$scratch" "$shots" ${axe:+"$axe"}
