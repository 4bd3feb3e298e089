#!/usr/bin/env bash
# Sign-in in the real login window (login_window.py) against the fake portal,
# on a virtual display with a private session bus and a fresh home folder.
#
#   login_window.sh <mervoline executable> <fake_portal_server executable>
set -u

program=$1
portal=$2
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "login window test"
make_home
on_display -- python3 "$page_env_dir/login_window.py" "$program" "$portal" "$scratch"
