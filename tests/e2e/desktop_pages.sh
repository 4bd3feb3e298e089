#!/usr/bin/env bash
# Page tests of the desktop program through WebKitWebDriver (desktop_pages.py),
# on a virtual display with a private session bus and a fresh home folder.
#
#   desktop_pages.sh <mervoline executable>
set -u

program=$1
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "desktop page tests"
make_home
on_display -- python3 "$page_env_dir/desktop_pages.py" "$program" "$scratch"
