#!/usr/bin/env python3
"""Page checks that the dashboard's views agree with each other and show
links as links, in the program's own WebKitGTK view against the real back
end on the fixture workspace. Run by view_agreement.sh:

    view_agreement.py <mervoline executable> <scratch folder>

The checks: a project's side-bar count, its counters line and its Files
section name the same number of files, and a Polish progress column counts
as in progress; the tab bar, Today and the Inbox heading count the same
Inbox work; a task whose link stands inside its sentence shows the link's
label in place on the board and in My tasks; wiki links are links in the
file view and the context panel and open their file; the project's
activity lists its events; the folder view lists an HTML deliverable;
Observations open from the side bar; the English page shows the structure
findings in English.
"""
import json
import os
import re
import sys

from fixture_state import write_digest_proposal, write_inbox_state
from webkit_session import Checks, Session

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
ROOT = os.path.join(SCRATCH, 'home', 'Documents', 'mervoline-crewvault')
check = Checks()

HELPERS = """
const ROOT = %s;
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
const text = (sel) => { const e = document.querySelector(sel); return e ? e.textContent : ''; };
const texts = (sel) => [...document.querySelectorAll(sel)].map(e => e.textContent);
const navRow = (label) => [...document.querySelectorAll('.side .nav-row')].find(e => e.textContent.trim().startsWith(label));
""" % json.dumps(ROOT)

write_digest_proposal(ROOT)
write_inbox_state(ROOT)
session = Session(PROGRAM, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for


def number(pattern, value):
    found = re.search(pattern, value or '')
    return int(found.group(1)) if found else None


try:
    check('dashboard shows the fixture projects', session.fresh_page({'mvl.locale': 'en', 'mvl.ctxOpen': '0'}))

    # Files: the side bar, the counters line and the Files section.
    js("go({kind: 'project', path: ROOT + '/Raport roczny/_project.md'}); done(true);")
    check('the project view shows its counters', wait_for("text('.pv-stats').includes('files')", 30), js("done(text('.pv-stats'));"))
    stats = js("done(text('.pv-stats'));")
    side = js("done(text('.side .nav-row.project.on .count'));")
    check('one task stands in the Polish progress column', number(r'(\d+) in progress', stats) == 1, stats)
    js("go({kind: 'project', path: ROOT + '/Raport roczny/_project.md', section: 'files'}); done(true);")
    wait_for("document.querySelectorAll('.file-row').length > 0", 10)
    rows = js("done(document.querySelectorAll('.file-row').length);")
    check('the side bar, the counters and the Files section count the same files',
          number(r'(\d+) files', stats) == rows == int(side or -1), (side, stats, rows))
    badge = js("done(document.querySelector('.side .nav-row.project.on .count').title);")
    check("the side bar's badge says what it counts", badge == '%s files in the project\'s Files' % side, badge)
    check('the Files section lists the HTML deliverable', 'okladka.htm' in (js("done(texts('.file-row .file-name').join());") or ''))

    # The Inbox work: the tab bar, Today and the Inbox heading.
    js("go({kind: 'today'}); done(true);")
    wait_for("text('.today-now').includes('Inbox')", 10)
    bar = number(r'(\d+) items? to review', js("done(text('.tab-review'));"))
    today = number(r'(\d+) items? in the Inbox', js("done(text('.today-now'));"))
    js("go({kind: 'inbox'}); done(true);")
    wait_for("text('.ib-count').match(/\\d/)", 10)
    heading = number(r'(\d+)', js("done(text('.ib-count'));"))
    check('the tab bar, Today and the Inbox heading count the same work', bar is not None and bar == today == heading,
          (bar, today, heading))

    # A link inside a task's sentence keeps its label in place.
    js("go({kind: 'project', path: ROOT + '/Raport roczny/_project.md'}); done(true);")
    wait_for("document.querySelector('.kboard .ktask')", 10)
    card = js("done(([...document.querySelectorAll('.ktask-text')].find(e => e.textContent.includes('wykres')) || {}).textContent);")
    check('the board shows the link inside the task text', card == 'poprawić wykres darowizn w deliverables/szkic-raportu', card)
    check('the link in the card is a link', js("done(!!document.querySelector('.ktask-text a.wikilink'));") is True)
    navigated = js("navRow('My tasks').click(); done(true);")
    wait_for("texts('.task-row .task-body').some(t => t.includes('wykres'))", 10)
    row = js("done(texts('.task-row .task-body > div:first-child').find(t => t.includes('wykres')));")
    check('My tasks shows the label in place', navigated and row == 'poprawić wykres darowizn w deliverables/szkic-raportu', row)

    # Wiki links in the file view and the context panel.
    js("go({kind: 'file', path: ROOT + '/Raport roczny/STATUS.md'}); done(true);")
    check('the file view renders its wiki links as links',
          wait_for("texts('.md-body a.wikilink').includes('szkicu raportu')", 10), js("done(text('.md-body'));"))
    check('no raw wiki link is left in the body', '[[' not in (js("done(text('.md-body'));") or '[['))
    # A wiki link opens its file once the project's files are listed (it
    # then carries the file's name as its title).
    wait_for("[...document.querySelectorAll('.md-body a.wikilink')].some(a => a.textContent === 'szkicu raportu' && a.title)", 10)
    js("[...document.querySelectorAll('.md-body a.wikilink')].find(a => a.textContent === 'szkicu raportu').click(); done(true);")
    check('a wiki link opens its file',
          wait_for("text('.fv-head h1').includes('Szkic raportu')", 10), js("done(text('.fv-head h1'));"))
    js("go({kind: 'file', path: ROOT + '/Raport roczny/STATUS.md'}); done(true);")
    js("localStorage.setItem('mvl.ctxOpen', '1'); document.querySelector('.ctx-open') && document.querySelector('.ctx-open').click(); done(true);")
    check('the context panel lists the wiki links by label, as links',
          wait_for("texts('.ctx .ctx-wikilink').includes('szkicu raportu')", 10), js("done(text('.ctx'));"))
    js("localStorage.setItem('mvl.ctxOpen', '0'); done(true);")

    # The project's activity lists its events.
    js("go({kind: 'project', path: ROOT + '/Raport roczny/_project.md', section: 'activity'}); done(true);")
    check("the project's activity lists its events",
          wait_for("document.querySelectorAll('.pv-events .file-row').length > 0", 10), js("done(text('.pv-activity'));"))

    # The folder view lists every deliverable.
    js("go({kind: 'folder', path: ROOT + '/Raport roczny'}); done(true);")
    check('the folder view lists the HTML deliverable', wait_for("text('.fo-main, .fo').includes('okladka.htm') || "
                                                                 "document.body.textContent.includes('okladka.htm')", 10))

    # Observations from the side bar.
    js("navRow('Observations').click(); done(true);")
    check('Observations open from the side bar', wait_for("document.body.textContent.includes('Where agents got stuck')", 10))

    # One language: the English structure findings.
    js("go({kind: 'project', path: ROOT + '/Badania darczyńców/_project.md'}); done(true);")
    wait_for("document.querySelector('.pv-health li')", 10)
    findings = js("done(texts('.pv-health li'));") or []
    check('the structure findings are in English', findings and not any('Brak' in item for item in findings), findings)
finally:
    session.close()

print('%d failed' % len(check.failures) if check.failed else 'all view agreement checks passed')
sys.exit(1 if check.failed else 0)
