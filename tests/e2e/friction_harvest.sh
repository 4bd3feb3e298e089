#!/bin/bash
# End to end through mvl-invoke: an agent terminal runs the fake claude,
# whose transcript holds a failing tool result, and ends at once; the
# session's harvest adds one "signal" entry with the surface "project" to
# the workspace's friction log and tells the front end.
#   friction_harvest.sh MVL_INVOKE FAKE_AGENTS_BIN
set -euo pipefail
invoke=$1
bin=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_CACHE_HOME= TERM=
mkdir -p "$HOME" "$tmp/ws/Proj"
export PATH="$bin:/usr/local/bin:/usr/bin:/bin"

config=$("$invoke" get_config)
config=$(python3 -c 'import json,sys; c=json.loads(sys.argv[1]); c["workspace_root"]=sys.argv[2]; print(json.dumps({"config": c}))' "$config" "$tmp/ws")
"$invoke" save_config "$config" >/dev/null

cat > "$tmp/lines.jsonl" <<'LINES'
{"type":"assistant","message":{"content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"npm test"}}]}}
{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","is_error":true,"content":"bash: npm: command not found"}]}}
LINES
sid=0b7d6a1e-5555-4c3a-9d2b-5e6f7a8b9c0d
args=$(python3 -c 'import json,sys; print(json.dumps({"id":"t1","tool":"claude","rows":24,"cols":80,"sessionId":sys.argv[1],"cwd":sys.argv[2]}))' "$sid" "$tmp/ws/Proj")
FAKE_CLAUDE_TRANSCRIPT=$tmp/lines.jsonl FAKE_CLAUDE_EXIT_AT_ONCE=1 \
  "$invoke" --wait 3 agent_start "$args" 2>"$tmp/events.txt" >/dev/null

grep -q '^event agent-exit:t1 null' "$tmp/events.txt" || { echo "no agent-exit"; cat "$tmp/events.txt"; exit 1; }
grep -q '^event friction-changed null' "$tmp/events.txt" || { echo "no friction-changed"; cat "$tmp/events.txt"; exit 1; }
log=$tmp/ws/.mervoline/friction/log.jsonl
python3 - "$log" "$sid" <<'PY'
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
assert len(lines) == 1, lines
e = json.loads(lines[0])
assert e["source"] == "signal" and e["surface"] == "project", e
assert e["sid"] == sys.argv[2] and e["project"] == "Proj" and e["tool"] == "Bash", e
assert e["category"] == "tooling" and e["evidence"] == "bash: npm: command not found", e
PY
echo "friction harvest end to end: ok"
