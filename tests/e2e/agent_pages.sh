#!/usr/bin/env bash
# Page tests of the agent tab (agent_pages.py) in the program's own view,
# against the real back end, on a virtual display with a private session bus
# and a fresh home folder whose workspace is a copy of
# tests/fixtures/dashboard-workspace. The pinned Claude runtime of that home
# is the stand-in tests/e2e/agent/claude; the last check runs the real one
# from npm (tools/npm, or $MVL_NPM_DIR) when it is installed.
#
#   agent_pages.sh <mervoline executable>
set -u

program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
for tool in xvfb-run dbus-run-session WebKitWebDriver python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "agent page tests skipped: $tool is not installed"
    exit 0
  fi
done
npm_dir=${MVL_NPM_DIR:-$here/../../tools/npm}
real_claude=$npm_dir/node_modules/@anthropic-ai/claude-code-linux-x64/claude
[ -x "$real_claude" ] || real_claude=

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
home=$scratch/home
mkdir -p "$home/Documents" "$home/.config"
cp -r "$here/../fixtures/dashboard-workspace" "$home/Documents/mervoline-crewvault"
env -i PATH="/usr/local/bin:/usr/bin:/bin" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  TMPDIR="$scratch" NO_AT_BRIDGE=1 LANG=C.UTF-8 MVL_CLAUDE_RELEASE_BASE=http://127.0.0.1:9 \
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  python3 "$here/agent_pages.py" "$program" "$scratch" "$here/agent/claude" "$real_claude" 2>&1 \
  | grep -v '^dbus-daemon\|^\[app\]'
exit "${PIPESTATUS[0]}"
