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

from view_bench_common import GO_AND_CALL, ViewBench, key_steps, timing_line

bench = ViewBench()
ROOT, HERE = bench.root, os.path.dirname(os.path.abspath(__file__))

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

session = bench.session(helpers=GO_AND_CALL)
js = session.script
try:
    bench.open_dashboard()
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
    times = bench.time_keys(key_steps(['a' * 100], pause_ms=30), "document.querySelector('.cm-content')",
                            frame=False, prepare="""const sel = window.getSelection();
      sel.collapse(target.children[Math.floor(target.children.length / 2)] || target, 0);""")
    print(timing_line('editor keystroke, 5,000 lines', times))
    detail = js("""const start = performance.now();
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'project_detail', args: {path: %s}})
        .then(() => done(performance.now() - start), (e) => done(String(e)));""" % json.dumps(project + '/_project.md'))
    print('project_detail alone, 2,000 files: %s ms' % (('%.0f' % detail) if isinstance(detail, (int, float)) else detail))
finally:
    session.close()
