#!/usr/bin/env python3
"""Timings of the editor page in the program's own WebKitGTK view against
the real back end, on a 2,000-block knowledge card (headings and paragraphs
of the manual pages Debian installs, read by make_corpus.py) in a collection
folder of the sync folder:

- each keystroke in the block editor, from its key event to the first task
  after the next frame (keys 120 ms apart, in bursts);
- each auto-save with its history record (the page's measure
  "mvl-editor-save": the write and the record that follows it), one per
  pause of 1.5 s after a burst.

    bench/editor_bench.sh <mervoline executable>
"""
import json
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'e2e'))
sys.path.insert(0, HERE)
from make_corpus import ENGLISH_PACKAGES, POLISH_PACKAGES, load_pages  # noqa: E402
from webkit_session import Session, write_config  # noqa: E402

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
SYNC = os.path.join(HOME, 'Documents', 'mervoline')
COLLECTION = os.path.join(SYNC, 'Fundacja', 'Podręcznik')
CARD = os.path.join(COLLECTION, 'podrecznik.md')
rng = random.Random(11)

blocks = []
for packages, polish in ((POLISH_PACKAGES, True), (ENGLISH_PACKAGES, False)):
    for title, sections in load_pages(packages, polish):
        for heading, texts in sections:
            blocks.append('## ' + heading)
            blocks += texts
        if len(blocks) >= 2000:
            break
blocks = blocks[:1999]
os.makedirs(COLLECTION, exist_ok=True)
with open(os.path.join(COLLECTION, '.config'), 'w') as f:
    json.dump({'callbackId': 'cb7'}, f)
with open(CARD, 'w') as f:
    f.write('---\nid: K-0001\ntype: reference\nimportance: 0.7\n---\n# Podręcznik\n\n' + '\n\n'.join(blocks) + '\n')
write_config(CONFIG, workspace_root=ROOT, sync_dir=SYNC)

session = Session(PROGRAM, ['--automation'])
if not session.sid:
    print('no WebDriver session:', session.reply)
    sys.exit(1)
js = session.script
try:
    js("localStorage.setItem('mvl.locale', 'en'); localStorage.setItem('mvl.editorOpen', %s); "
       "window.webkit.messageHandlers.mervoline.postMessage({cmd: 'switch_view', args: {view: 'files'}})"
       ".then(() => done(true));" % json.dumps(CARD))
    editor = None
    for _ in range(80):
        for handle in session.at('GET', '/window/handles') or []:
            session.at('POST', '/window', {'handle': handle})
            if session.at('GET', '/url') == 'mervoline://app/editor.html':
                editor = handle
        if editor:
            break
        time.sleep(0.25)
    session.at('POST', '/window', {'handle': editor})
    start = time.time()
    session.wait_for("document.querySelectorAll('.bn-block-outer').length >= 2000", 60)
    count = js("done(document.querySelectorAll('.bn-block-outer').length);")
    print('card of %s blocks open after %.1f s' % (count, time.time() - start))
    time.sleep(1.5)
    js("""window.__keyTimes = []; let t0 = 0;
      const root = document.querySelector('.bn-editor');
      window.addEventListener('keydown', () => { t0 = performance.now(); }, true);
      root.addEventListener('input', () => requestAnimationFrame(() => setTimeout(() =>
        window.__keyTimes.push(performance.now() - t0), 0)));
      const target = document.querySelectorAll('.bn-inline-content')[1000];
      target.scrollIntoView({block: 'center'});
      root.focus();
      const range = document.createRange(); range.selectNodeContents(target); range.collapse(false);
      const selection = getSelection(); selection.removeAllRanges(); selection.addRange(range);
      performance.clearMeasures('mvl-editor-save');
      setTimeout(() => done(true), 300);""")
    steps = []
    for word in ('wniosek', 'system', 'plik', 'katalog', 'opcja'):
        for letter in ' ' + word:
            steps += [{'type': 'keyDown', 'value': letter}, {'type': 'keyUp', 'value': letter},
                      {'type': 'pause', 'duration': 120}]
        steps += [{'type': 'pause', 'duration': 1500}]
    session.at('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': steps}]})
    session.at('DELETE', '/actions')
    time.sleep(1.5)
    times = js("const t = window.__keyTimes.slice().sort((a, b) => a - b); "
               "done([t.length, t[Math.floor(t.length / 2)], t[Math.floor(t.length * 0.95)], t[t.length - 1]]);")
    print('keystroke to drawn (%d keys): median %.1f ms, p95 %.1f ms, max %.1f ms' % tuple(times)
          if isinstance(times, list) and times[0] else 'keystrokes: %s' % times)
    saves = js("const t = performance.getEntriesByName('mvl-editor-save').map(e => e.duration).sort((a, b) => a - b); "
               "done([t.length, t[Math.floor(t.length / 2)], t[t.length - 1]]);")
    print('auto-save with its history record (%d saves): median %.1f ms, max %.1f ms' % tuple(saves)
          if isinstance(saves, list) and saves[0] else 'saves: %s' % saves)
    with open(CARD) as f:
        print('saved card holds the typed words: %s' % ('wniosek system plik katalog opcja' in f.read()))
finally:
    session.close()
