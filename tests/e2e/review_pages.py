#!/usr/bin/env python3
"""Page tests of the review view in the program's own WebKitGTK view,
against the real back end on the fixture workspace. Run by review_pages.sh:

    review_pages.py <mervoline executable> <scratch folder>

The checks: a document with a saved earlier version shows its changes word
by word and a removed paragraph without a number; a note on a paragraph and
Accept mark the file done on disk, move its linked task to the Done column
and store the note as a comment; Undo puts both back; a decision on a file
that changed on disk after loading writes nothing and says so.
"""
import json
import os
import sys
import time

from webkit_session import Checks, Session, read, write_config

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
REPORT = os.path.join(ROOT, 'Raport roczny')
DOC = os.path.join(REPORT, 'deliverables', 'szkic-raportu.md')
TASKS = os.path.join(REPORT, 'TASKS.md')
check = Checks()

FIRST = """---
title: Szkic raportu rocznego
status: review
type: deliverable
author: ola
reviewer: '@me'
review_requested: 2026-01-05
---
# Raport roczny 2024 — szkic

Rok 2024 był dla fundacji rokiem zmian.

Przychody z darowizn wzrosły o 18 procent.

Ten akapit zniknie w drugiej wersji.

Dziękujemy wszystkim wolontariuszom.
"""
SECOND = FIRST.replace('wzrosły o 18 procent', 'wzrosły o 21 procent').replace(
    'Ten akapit zniknie w drugiej wersji.\n\n', '')

write_config(CONFIG, workspace_root=ROOT)
for name, text in (('token', 'desk-tok-7'),
                   ('identity.json', json.dumps({'id': 1, 'email': 'me@example.org', 'name': 'Me Reviewer',
                                                 'team_id': 5, 'teams': [{'id': 5, 'name': 'Fundacja', 'slug': 'f'}],
                                                 'role': 'member', 'groups': []}))):
    path = os.path.join(CONFIG, name)
    with open(path, 'w') as f:
        f.write(text)
    os.chmod(path, 0o600)

HELPERS = """
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
const call = (cmd, args) => window.webkit.messageHandlers.mervoline.postMessage({cmd, args})
  .then(r => (typeof r === 'string' ? JSON.parse(r) : r));
const type = (sel, value) => { const e = document.querySelector(sel);
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(e, value);
  e.dispatchEvent(new Event('input', {bubbles: true})); };
const rowTexts = () => [...document.querySelectorAll('.rv-row')].map(r => r.className + '|' + r.textContent);
"""

session = Session(PROGRAM, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for


def versions():
    answer = js("call('file_history', {path: %s}).then(r => done(r.ok || []), () => done([]));" % json.dumps(DOC))
    return answer if isinstance(answer, list) else []


def write(text):
    with open(DOC, 'w', encoding='utf-8') as f:
        f.write(text)


def wait_versions(count, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if len(versions()) >= count:
            return True
        time.sleep(0.5)
    return False


def open_review():
    js("go({kind: 'today'}); done(true);")
    time.sleep(0.3)
    js("go({kind: 'review', path: %s}); done(true);" % json.dumps(DOC))
    return wait_for("document.querySelector('.rv-decision')", 10)


try:
    check('the dashboard starts', session.fresh_page({'mvl.locale': 'en', 'mvl.ctxOpen': '0'}))
    write(FIRST)
    check('the first version is saved in the history', wait_versions(1))
    time.sleep(1.2)
    write(SECOND)
    check('the second version is saved in the history', wait_versions(2))

    check('the review view opens', open_review())
    rows = js("done(rowTexts());") or []
    check('the changed word shows as a deletion and an insertion',
          js("done([...document.querySelectorAll('.rv-changed del, .rv-changed ins')].map(e => e.textContent));")
          == ['18 ', '21 '], rows)
    removed = [r for r in rows if 'rv-removed' in r]
    check('the removed paragraph has no number', len(removed) == 1 and '–' in removed[0], rows)
    check('the numbers go on past the removed paragraph',
          js("done([...document.querySelectorAll('.rv-row:not(.rv-removed) .rv-gutter')].map(g => g.textContent.match(/\\d+/)[0]));")
          == ['1', '2', '3', '4'], rows)
    check('the decision bar offers accept with the linked task',
          wait_for("document.querySelector('.rv-decision').textContent.includes('poprawić wykres darowizn')"))

    # A note on the changed paragraph, then Accept.
    js("[...document.querySelectorAll('.rv-row')].find(r => r.textContent.includes('21 procent'))"
       ".querySelector('.rv-gutter').click(); done(true);")
    check('the note editor opens', wait_for("document.querySelector('.rv-note-editor textarea')"))
    type_note = "type('.rv-note-editor textarea', 'Sprawdź źródło tej liczby.'); done(true);"
    js(type_note)
    js("[...document.querySelectorAll('.rv-note-actions .btn')].at(-1).click(); done(true);")
    check('the note is kept on this computer',
          wait_for("JSON.parse(localStorage.getItem('mvl.reviewNotes:' + %s) || '[]').length === 1" % json.dumps(DOC)))
    js("document.querySelector('.rv-decision .btn-primary').click(); done(true);")
    check('the decision is stamped', wait_for("document.querySelector('.rv-stamp')", 10),
          js("done(document.querySelector('.rv-decision').textContent);"))
    check('the file is done on disk', 'status: done' in read(DOC))
    tasks = read(TASKS)
    check('the linked task is in the Done column',
          tasks.index('poprawić wykres darowizn') > tasks.index('## Zrobione'), tasks)
    comments = js("call('read_comments', {filePath: %s}).then(r => done(r.ok || r), e => done(String(e)));"
                  % json.dumps(DOC))
    check('the note is stored as a comment on its paragraph',
          isinstance(comments, list) and len(comments) == 1 and comments[0]['text'] == 'Sprawdź źródło tej liczby.'
          and '21 procent' in (comments[0].get('anchor') or ''), comments)
    check('the notes left this computer',
          js("done(localStorage.getItem('mvl.reviewNotes:' + %s));" % json.dumps(DOC)) is None)

    js("[...document.querySelectorAll('.rv-decision .link')].at(-1).click(); done(true);")
    check('undo brings the decision bar back', wait_for("document.querySelector('.rv-decision .btn-primary')", 10))
    check('undo restores the status on disk', 'status: review' in read(DOC))
    tasks = read(TASKS)
    check('undo puts the task back in its column',
          tasks.index('## W toku') < tasks.index('poprawić wykres darowizn') < tasks.index('## Do review'), tasks)

    # The file changes on disk after the view loaded it.
    check('the review view opens again', open_review())
    before = read(DOC)
    write(before + '\nDopisek autora.\n')
    js("document.querySelector('.rv-decision .btn-primary').click(); done(true);")
    check('a decision on a changed file is refused with the banner',
          wait_for("[...document.querySelectorAll('.notice')].some(n => n.textContent.includes('changed on disk'))", 10))
    check('nothing was written', 'status: review' in read(DOC) and 'Dopisek autora.' in read(DOC))
    check('the new text is shown', wait_for("document.querySelector('.rv-doc').textContent.includes('Dopisek autora')"))
finally:
    session.close()

sys.exit(1 if check.failed else 0)
