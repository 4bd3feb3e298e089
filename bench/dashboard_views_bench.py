#!/usr/bin/env python3
"""Timings of the dashboard views in the program's own WebKitGTK view
against the real back end: the project view of a 2,000-file project (from
the route change to the rendered board), and typing in the editor on a
5,000-line document (each keystroke from its key event to the next frame).

    bench/dashboard_views_bench.sh <mervoline executable>

The project and the document are real prose: make_corpus.py writes them
from the manual pages Debian installs.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))
from webkit_session import Session  # noqa: E402

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
ROOT = os.path.join(SCRATCH, 'home', 'Documents', 'mervoline-crewvault')
HERE = os.path.dirname(os.path.abspath(__file__))

project = os.path.join(ROOT, 'Korpus')
subprocess.run([sys.executable, os.path.join(HERE, 'make_corpus.py'), '--out', project, '--files', '2000'],
               check=True, stdout=subprocess.DEVNULL)
with open(os.path.join(project, '_project.md'), 'w') as f:
    f.write('---\ntitle: Korpus\nstatus: active\n---\n# Korpus\n')
with open(os.path.join(project, 'TASKS.md'), 'w') as f:
    f.write('# Zadania\n\n## Do zrobienia\n' + ''.join('- [ ] zadanie %d\n' % i for i in range(60)) + '\n## Zrobione\n')
# A 5,000-line document made of the corpus's notes.
lines = []
for folder, _, names in os.walk(os.path.join(project, 'notes')):
    for name in sorted(names):
        with open(os.path.join(folder, name)) as f:
            lines += f.read().splitlines()
        if len(lines) >= 5000:
            break
    if len(lines) >= 5000:
        break
doc = os.path.join(project, 'dlugi.md')
with open(doc, 'w') as f:
    f.write('\n'.join(lines[:5000]) + '\n')

HELPERS = """
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
"""
session = Session(PROGRAM, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('no WebDriver session:', session.reply)
    sys.exit(1)
js = session.script
try:
    js("localStorage.setItem('mvl.locale', 'en'); history.replaceState(null, ''); location.reload(); done(true);")
    time.sleep(0.3)
    session.wait_for("document.querySelector('.side .nav-row.project')", 20)
    runs, full = [], []
    for _ in range(5):
        js("go({kind: 'today'}); done(true);")
        time.sleep(0.5)
        # To the rendered board, then on until every indexed file's row of
        # the sources card is in (the long list fills in after the board).
        ms = js("""const start = performance.now(); let board = 0;
          go({kind: 'project', path: %s});
          const wait = () => {
            if (!board && document.querySelector('.kboard .ktask'))
              requestAnimationFrame(() => { board = performance.now() - start; });
            if (board && document.querySelectorAll('.pv-source').length >= 2000)
              requestAnimationFrame(() => done([board, performance.now() - start]));
            else if (performance.now() - start > 10000) done([board, -1]);
            else setTimeout(wait, 2);
          };
          wait();""" % json.dumps(project + '/_project.md'))
        runs.append(ms[0])
        full.append(ms[1])
    print('project view, 2,000 files, to the rendered board: median %.0f ms (runs: %s)'
          % (sorted(runs)[2], ', '.join('%.0f' % r for r in runs)))
    print('project view, 2,000 files, to all 2,000 source rows: median %.0f ms (runs: %s)'
          % (sorted(full)[2], ', '.join('%.0f' % r for r in full)))

    js("go({kind: 'edit', path: %s}); done(true);" % json.dumps(doc))
    session.wait_for("document.querySelector('.ev .cm-content')", 20)
    time.sleep(1.0)
    # Each keystroke from its key event until the editor, its listeners and
    # the page's own update have run (a task queued by the input event).
    js("""window.__keyTimes = []; let t0 = 0;
      window.addEventListener('keydown', () => { t0 = performance.now(); }, true);
      window.addEventListener('input', () => { setTimeout(() => window.__keyTimes.push(performance.now() - t0), 0); });
      const content = document.querySelector('.cm-content'); content.focus();
      const sel = window.getSelection(); sel.collapse(content.children[Math.floor(content.children.length / 2)] || content, 0);
      done(true);""")
    steps = []
    for _ in range(100):
        steps += [{'type': 'keyDown', 'value': 'a'}, {'type': 'keyUp', 'value': 'a'}, {'type': 'pause', 'duration': 30}]
    session.at('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': steps}]})
    session.at('DELETE', '/actions')
    time.sleep(1.0)
    times = js("const t = window.__keyTimes.slice().sort((a, b) => a - b); "
               "done([t.length, t[Math.floor(t.length / 2)], t[Math.floor(t.length * 0.95)], t[t.length - 1]]);")
    print('editor keystroke, 5,000 lines (%d keys): median %.1f ms, p95 %.1f ms, max %.1f ms' % tuple(times)
          if isinstance(times, list) and times[0] else 'editor keystroke: %s' % times)
    detail = js("""const start = performance.now();
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'project_detail', args: {path: %s}})
        .then(() => done(performance.now() - start), (e) => done(String(e)));""" % json.dumps(project + '/_project.md'))
    print('project_detail alone, 2,000 files: %s ms' % (('%.0f' % detail) if isinstance(detail, (int, float)) else detail))
finally:
    session.close()
