#!/usr/bin/env python3
"""The page side of bench/terminal_view/run.sh: opens
an agent tab in the raw view, starts the stream and measures it (one run:
a line "run: ..." for people, a line "RESULT <MB/s> <longest gap ms>")."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'e2e'))
from webkit_session import Session  # noqa: E402

PROGRAM, ROOT = sys.argv[1], sys.argv[2]

session = Session(PROGRAM, ['--automation'])
if not session.sid:
    print('no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for
try:
    tabs = [{'kind': 'agent', 'label': 'Project', 'cwd': os.path.join(ROOT, 'Project'), 'tool': 'claude'}]
    js("""localStorage.setItem('mvl.agentView', 'raw');
          localStorage.setItem(%s, %s); done(true);""" % (json.dumps('mvl.tabs:' + ROOT), json.dumps(json.dumps(tabs))))
    if not wait_for("document.querySelector('.tab')", 20):
        print('the dashboard shows no tab (is the workspace set?)')
        sys.exit(1)
    js("""[...document.querySelectorAll('.tab')].find(e => e.textContent.includes('Project')).click();
          setTimeout(() => { document.querySelector('.sleep .btn-primary').click(); done(true); }, 300);""")
    wait_for("document.querySelector('.agent-term .xterm-rows')", 15)
    time.sleep(2)
    # Count the bytes and time the frames, then let the agent start.
    js("""
      const stats = window.__bench = {bytes: 0, events: 0, first: 0, last: 0, maxGap: 0, frames: 0, long: 0, end: 0};
      const count = (name, size) => {
        if (typeof name !== 'string' || !name.startsWith('agent-output:')) return;
        const now = performance.now();
        if (!stats.first) stats.first = now;
        stats.last = now;
        stats.bytes += size;
        stats.events += 1;
      };
      // Byte payloads come as base64 (__mvlEmitBytes), others as JSON values.
      const deliver = window.__mvlEmit, deliverBytes = window.__mvlEmitBytes;
      window.__mvlEmit = (name, payload, target) => {
        if (Array.isArray(payload)) count(name, payload.length);
        deliver(name, payload, target);
      };
      window.__mvlEmitBytes = (name, base64) => {
        if (typeof base64 === 'string') count(name, base64.length / 4 * 3 - (base64.endsWith('==') ? 2 : base64.endsWith('=') ? 1 : 0));
        deliverBytes(name, base64);
      };
      let prev = 0;
      const frame = (t) => {
        if (stats.first && !stats.end) {
          if (prev) {
            stats.maxGap = Math.max(stats.maxGap, t - prev);
            if (t - prev > 50) stats.long += 1;
          }
          stats.frames += 1;
        }
        prev = t;
        const rows = document.querySelector('.agent-term .xterm-rows');
        if (!stats.end && rows && rows.textContent.includes('BENCH-END')) stats.end = performance.now();
        if (!stats.end) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      document.querySelector('.agent-term textarea').focus();
      done(true);""")
    session.at('POST', '/actions', {'actions': [{'type': 'key', 'id': 'kb', 'actions': [
        {'type': 'keyDown', 'value': '\ue007'}, {'type': 'keyUp', 'value': '\ue007'}]}]})
    if not wait_for("window.__bench.end > 0", 600):
        print('the end marker was not drawn:', js('done(window.__bench);'))
        sys.exit(1)
    stats = js('done(window.__bench);')
    seconds = (stats['end'] - stats['first']) / 1000
    rate = stats['bytes'] / 1e6 / seconds
    print('run: %.1f MiB in %d output events, %.2f s from the first to the end marker drawn: %.1f MB/s; '
          'longest frame gap %.0f ms, %d of %d frames over 50 ms'
          % (stats['bytes'] / 1048576, stats['events'], seconds, rate, stats['maxGap'], stats['long'], stats['frames']))
    print('RESULT %.2f %.1f' % (rate, stats['maxGap']))
finally:
    session.close()
