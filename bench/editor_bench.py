#!/usr/bin/env python3
"""Timings of the editor page in the program's own WebKitGTK view against
the real back end, on a 2,000-block knowledge card (headings and paragraphs
of the manual pages Debian installs, read by make_corpus.py) in a collection
folder of the knowledge mirror (<workspace>/.mervoline/knowledge):

- each keystroke in the block editor, from its key event to the first task
  after the next frame (keys 120 ms apart, in bursts);
- each auto-save with its history record (the page's measure
  "mvl-editor-save": the Markdown export, the write and the record that
  follows it), one per pause of 1.5 s after a burst, and of it the export
  alone (the measure "mvl-editor-export") and the one call that sends the
  text to be recorded and written ("mvl-editor-save-call").

    bench/editor_bench.sh <mervoline executable>
"""
import json
import os
import time

from view_bench_common import ViewBench, corpus_pages, key_steps, timing_line
from webkit_session import write_config

bench = ViewBench()
COLLECTION = os.path.join(bench.root, '.mervoline', 'knowledge', 'Fundacja', 'Podręcznik')
CARD = os.path.join(COLLECTION, 'podrecznik.md')

blocks = []
for title, sections in corpus_pages():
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
write_config(bench.config, workspace_root=bench.root, sync_dir=bench.sync)

session = bench.session()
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
    times = bench.time_keys(
        key_steps(['wniosek', 'system', 'plik', 'katalog', 'opcja'], lead=' ', rest_ms=1500),
        "document.querySelector('.bn-editor')", prepare="""
      const block = document.querySelectorAll('.bn-inline-content')[1000];
      block.scrollIntoView({block: 'center'});
      const range = document.createRange(); range.selectNodeContents(block); range.collapse(false);
      const selection = getSelection(); selection.removeAllRanges(); selection.addRange(range);
      performance.clearMeasures('mvl-editor-save'); performance.clearMeasures('mvl-editor-export');
      performance.clearMeasures('mvl-editor-save-call');""")
    print(timing_line('keystroke to drawn', times))
    time.sleep(0.5)
    for label, name in (('auto-save with its history record', 'mvl-editor-save'),
                        ('of it the Markdown export', 'mvl-editor-export'),
                        ('of it the call that records and writes', 'mvl-editor-save-call')):
        saves = js("const t = performance.getEntriesByName('%s').map(e => e.duration).sort((a, b) => a - b); "
                   "done([t.length, t[Math.floor(t.length / 2)], t[t.length - 1]]);" % name)
        print('%s (%d saves): median %.1f ms, max %.1f ms' % ((label,) + tuple(saves))
              if isinstance(saves, list) and saves[0] else '%s: %s' % (label, saves))
    with open(CARD) as f:
        saved = f.read()
    print('saved card holds the typed words: %s' % ('wniosek system plik katalog opcja' in saved))
    whole = js("const bn = document.querySelector('.ProseMirror').editor.schema.cached.blockNoteEditor; "
               "done(bn.blocksToMarkdownLossy(bn.document));")
    print("saved card is the editor's export of the whole document: %s" % (saved.split('---\n', 2)[2] == whole))
finally:
    session.close()
