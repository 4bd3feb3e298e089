#!/usr/bin/env bash
# Page tests of the agent tab (agent_pages.py) in the program's own view,
# against the real back end, on a virtual display with a private session bus
# and a fresh home folder whose workspace is a copy of
# tests/fixtures/dashboard-workspace. The pinned Claude runtime of that home
# is the stand-in tests/e2e/agent/claude; the last check runs the real one
# from npm (tools/npm, or $MVL_NPM_DIR) when it is installed. Links given to
# the system land in a stand-in browser that writes each address to a file.
#
#   agent_pages.sh <mervoline executable>
set -u

program=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/page_env.sh"
need_display_tools "agent page tests"
npm_dir=${MVL_NPM_DIR:-$page_env_dir/../../tools/npm}
real_claude=$npm_dir/node_modules/@anthropic-ai/claude-code-linux-x64/claude
[ -x "$real_claude" ] || real_claude=

make_home workspace
record_opened_urls
DISPLAY_PATH="/usr/local/bin:/usr/bin:/bin" on_display MVL_CLAUDE_RELEASE_BASE=http://127.0.0.1:9 -- \
  python3 "$page_env_dir/agent_pages.py" "$program" "$scratch" "$page_env_dir/agent/claude" "$real_claude"
