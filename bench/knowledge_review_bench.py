#!/usr/bin/env python3
"""Timings of the knowledge tab's cards view and of the review view in the
program's own WebKitGTK view against the real back end:

- the cards view of a 2,000-card collection (mirrored by the real sync from
  a fake portal on 127.0.0.1): each keystroke in the search field until the
  filtered cards are drawn (the next frame after the input event);
- the review view of a 400-paragraph document with 40 changed paragraphs
  against its saved version: from the route change to the drawn difference.

    bench/knowledge_review_bench.sh <mervoline executable>

The cards and the document are real prose: the paragraphs of the manual
pages Debian installs, read by make_corpus.py.
"""
import json
import os
import random
import time

from view_bench_common import GO_AND_CALL, ViewBench, corpus_pages, key_steps, timing_line
from webkit_session import PortalHandler, serve_portal, sign_in, with_portal, write_config

bench = ViewBench()
ROOT = bench.root
rng = random.Random(7)

paragraphs = [(title, heading, text) for title, sections in corpus_pages()
              for heading, texts in sections for text in texts]
rng.shuffle(paragraphs)
TYPES = ['procedure', 'fact', 'concept', 'comparison', 'insight', 'reference']
CARDS = []
for i, (title, heading, text) in enumerate(paragraphs[:2000]):
    CARDS.append({'knowledgeId': 'K-%04d' % i, 'title': ' '.join(text.split()[:6]), 'knowledgeType': TYPES[i % 6],
                  'statement': text, 'importanceScore': rng.random(), 'confidenceScore': rng.random(),
                  'governed': False, 'entities': None,
                  'queryableAs': [' '.join(p[2].split()[:8]) + '?' for p in paragraphs[2000 + 3 * i:2003 + 3 * i]],
                  'sectionContext': heading, 'sourceDocuments': [title], 'pageNumbers': None,
                  'updatedAt': '2026-12-01T10:00:00Z', 'createdAt': '2026-11-01T10:00:00Z'})
MANIFEST = {'teams': [{'id': 5, 'name': 'Fundacja', 'slug': 'fundacja', 'collections': [
    {'id': 7, 'name': 'Podręcznik', 'callbackId': 'cb7', 'cardCount': 2000, 'lastModified': 'v1',
     'status': 'processed'}]}]}


class Portal(PortalHandler):
    def do_GET(self):
        path = self.path.split('?')[0]
        answers = {'/api/v1/sync/manifest': MANIFEST,
                   '/api/v1/sync/collections/7/cards': {
                       'collection': {'id': 7, 'name': 'Podręcznik', 'callbackId': 'cb7'}, 'cards': CARDS,
                       'pagination': {'page': 1, 'limit': 2000, 'totalCount': 2000, 'hasNextPage': False}},
                   '/api/v1/sync/collections/7/sources': {'sources': []},
                   '/api/status': {'checks': {'db': 'ok'}, 'version': '9'}}
        self.answer(*((200, answers[path]) if path in answers else (404, {'error': 'not_found'})))


portal, base = serve_portal(Portal)
write_config(bench.config, dashboard_url=base, workspace_root=ROOT, enabled_collection_ids=[7])
sign_in(bench.config)

# The document under review: 400 paragraphs, 40 of them rewritten since the
# saved version (a word changed in 30, 5 replaced, 5 removed and 5 added).
DOC = os.path.join(ROOT, 'Raport roczny', 'deliverables', 'podrecznik.md')
body = [p[2] for p in paragraphs[8000:8400]]
new = list(body)
for k in range(30):
    words = new[k * 13].split()
    words[len(words) // 2] = 'zmienione'
    new[k * 13] = ' '.join(words)
for k in range(5):
    new[k * 13 + 5] = paragraphs[9000 + k][2]
removed = {k * 13 + 7 for k in range(5)}
new = [p for i, p in enumerate(new) if i not in removed]
for k in range(5):
    new.insert(k * 60 + 3, paragraphs[9100 + k][2])
front = '---\ntitle: Podręcznik\nstatus: review\nauthor: ola\nreviewer: "@me"\n---\n'
OLD_TEXT = front + '\n\n'.join(body) + '\n'
NEW_TEXT = front + '\n\n'.join(new) + '\n'

session = bench.session(with_portal(bench.scratch, bench.program, base), helpers=GO_AND_CALL)
js = session.script
try:
    bench.open_dashboard()
    synced = js("call('trigger_sync', {}).then(() => done(true), (e) => done(String(e)));")
    collection = os.path.join(ROOT, '.mervoline', 'knowledge', 'Fundacja', 'Podręcznik')
    cards = len([n for n in os.listdir(collection) if n.endswith('.md') and not n.startswith('_')]) \
        if os.path.isdir(collection) else 0
    print('collection mirrored: %s, %d card files' % (synced, cards))
    js("window.__mvlEmit('sync-complete', null); done(true);")
    session.wait_for("[...document.querySelectorAll('.side .nav-row')].some(e => e.textContent.includes('Podręcznik'))", 20)
    js("[...document.querySelectorAll('.side .nav-row')].find(e => e.textContent.includes('Podręcznik')).click(); done(true);")
    session.wait_for("[...document.querySelectorAll('.know-head [role=radio]')].length === 3", 20)
    js("[...document.querySelectorAll('.know-head [role=radio]')].find(b => b.textContent === 'Cards').click(); done(true);")
    session.wait_for("document.querySelectorAll('.know-card').length > 0", 20)
    time.sleep(0.5)
    times = bench.time_keys(key_steps(['wniosek', 'system', 'plik'], backspaces=True),
                            "document.querySelector('.kk-search input, input.kk-search')")
    print(timing_line('cards view, 2,000 cards, search keystroke to drawn cards', times))

    # The review: the saved version first, then the rewritten one.
    with open(DOC, 'w') as f:
        f.write(OLD_TEXT)
    for _ in range(60):
        if len(js("call('file_history', {path: %s}).then(r => done(r.ok || []), () => done([]));"
                  % json.dumps(DOC)) or []) >= 1:
            break
        time.sleep(0.5)
    time.sleep(1.2)
    with open(DOC, 'w') as f:
        f.write(NEW_TEXT)
    for _ in range(60):
        if len(js("call('file_history', {path: %s}).then(r => done(r.ok || []), () => done([]));"
                  % json.dumps(DOC)) or []) >= 2:
            break
        time.sleep(0.5)
    runs = []
    for _ in range(5):
        js("go({kind: 'today'}); done(true);")
        time.sleep(0.5)
        ms = js("""const start = performance.now();
          go({kind: 'review', path: %s});
          const wait = () => {
            if (document.querySelectorAll('.rv-row').length >= 400 && document.querySelector('.rv-changed'))
              requestAnimationFrame(() => done(performance.now() - start));
            else if (performance.now() - start > 10000) done(-1);
            else setTimeout(wait, 2);
          };
          wait();""" % json.dumps(DOC))
        runs.append(ms)
    rows = js("done([document.querySelectorAll('.rv-row').length, document.querySelectorAll('.rv-changed').length, "
              "document.querySelectorAll('.rv-removed').length, document.querySelectorAll('.rv-added').length]);")
    print('review view, 400 paragraphs with 40 changed (rows, changed, removed, added: %s): '
          'open to drawn diff median %.0f ms (runs: %s)' % (rows, sorted(runs)[2], ', '.join('%.0f' % r for r in runs)))
finally:
    session.close()
    portal.shutdown()
