#!/usr/bin/env python3
"""Page tests of a team project's page in the program's own WebKitGTK view,
against the real back end on the fixture workspace and a fake portal (a
standard-library HTTP server on 127.0.0.1). Run by project_pages.sh:

    project_pages.py <mervoline executable> <scratch folder>

The checks: the curation switch turns curation on in `_project.md`; the
project offers to ask for a decision; the facts handed to the company are
summed up, a shared fact carries the curator's status and opens its file,
the fact handed back is counted;
a private fact is shared after the question; the activity lists the
curator's recent decisions and the project's decision requests; the file
filter says what it filters and is empty on the next visit.
"""
import json
import os
import sys
import threading
import time

from fixture_state import write_inbox_state
from webkit_session import Checks, PortalHandler, Session, serve_portal, sign_in, with_portal, write_config, wait_until

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
REPORT = os.path.join(ROOT, 'Raport roczny')
CLOUD_ID = 321
check = Checks()
lock = threading.Lock()
log = []


def iso(days_ago):
    return time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(time.time() - days_ago * 86400))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


# The report project as the team's shared copy, one fact shared and one
# kept private.
front = read(os.path.join(REPORT, '_project.md'))
write(os.path.join(REPORT, '_project.md'),
      front.replace('---\n', '---\nsharing: team\nteam_id: 5\ncloud_id: %d\n' % CLOUD_ID, 1))
FACT = '---\ntype: fact\nvisibility: %s\n---\n\n%s\n'
write(os.path.join(REPORT, 'knowledge', 'fakt-druk.md'), FACT % ('team', 'Druk kosztuje 4000 zł.'))
write(os.path.join(REPORT, '.mervoline', 'knowledge', 'fakt-papier.md'), FACT % ('private', 'Papier jest z recyklingu.'))
# A fact the curator handed back, and a file fix that is no fact.
write_inbox_state(ROOT)

FACTS = {'summary': {'shared': 2, 'accepted': 1, 'pending': 0, 'returned': 1, 'rejected': 0},
         'facts': [{'relPath': 'knowledge/fakt-druk.md', 'statement': 'Druk kosztuje 4000 zł.', 'status': 'accepted',
                    'decidedAt': iso(2)},
                   {'relPath': 'knowledge/fakt-stary.md', 'statement': 'Stary fakt.', 'status': 'returned',
                    'decidedAt': iso(20)}]}
REQUEST = {'id': 77, 'revision': 1, 'status': 'open', 'clientRequestId': 'c-77', 'title': 'Druk 500 egzemplarzy',
           'context': None, 'amount': None, 'currency': None,
           'project': {'id': CLOUD_ID, 'name': 'Raport roczny'}, 'requester': {'name': 'Ewa Lis'},
           'addressee': {'userId': 3, 'name': 'Marek Nowak'}, 'createdAt': iso(1),
           'can': {'accept': False, 'answer': False, 'withdraw': True, 'undo': False}}


class Portal(PortalHandler):
    def do_GET(self):
        path = self.path.split('?')[0]
        with lock:
            log.append(('GET', self.path))
        if path == '/api/v1/desktop/projects/%d/facts' % CLOUD_ID:
            return self.answer(200, FACTS)
        if path == '/api/v1/desktop/projects/%d/people' % CLOUD_ID:
            return self.answer(200, {'me': {'userId': 1, 'access': 'editor'}, 'canInvite': True,
                                     'people': [{'userId': 1, 'name': 'Ewa Lis', 'initials': 'EL', 'owner': True}]})
        if path == '/api/v1/desktop/decision-requests':
            return self.answer(200, {'requests': [REQUEST], 'truncated': False})
        return self.answer(404, {'error': 'not_found'})

    def do_POST(self):
        return self.answer(404, {'error': 'not_found'})


portal, base = serve_portal(Portal)
write_config(CONFIG, dashboard_url=base, workspace_root=ROOT)
sign_in(CONFIG, identity={'id': 1, 'email': 'ewa@example.org', 'name': 'Ewa Lis', 'team_id': 5,
                        'teams': [{'id': 5, 'name': 'Fundacja', 'slug': 'fundacja'}],
                        'role': 'USER', 'groups': []})
wrapper = with_portal(SCRATCH, PROGRAM, base)

HELPERS = """
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
const text = (sel) => { const e = document.querySelector(sel); return e ? e.textContent : ''; };
const texts = (sel) => [...document.querySelectorAll(sel)].map(e => e.textContent);
"""
session = Session(wrapper, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for
PROJECT = json.dumps(os.path.join(REPORT, '_project.md'))




try:
    check('the dashboard starts', session.fresh_page({'mvl.locale': 'en', 'mvl.ctxOpen': '0'}))
    js("go({kind: 'project', path: %s}); done(true);" % PROJECT)
    check('the project page opens', wait_for("document.querySelector('.pv-curation')", 15))

    # The decision request of a live team project.
    check('the shared project offers to ask for a decision', wait_for("document.querySelector('#pv-ask')", 10))

    # The facts handed to the company.
    check('the facts card sums up what the curator decided',
          wait_for("text('.pv-sphere').includes('2 facts shared with the company · 1 accepted, 1 returned')", 15),
          js("done(text('.pv-sphere'));"))
    check('the shared fact, named by what it says, carries its curator status',
          wait_for("texts('.pv-knowledge .pv-fact').some(t => t.includes('Druk kosztuje 4000 zł.') && t.includes('accepted'))", 10),
          js("done(texts('.pv-knowledge .pv-fact'));"))
    check('the knowledge line counts the fact the curator handed back',
          wait_for("text('.pv-knowledge').includes('· 1 returned by the curator')", 10), js("done(text('.pv-knowledge'));"))
    js("[...document.querySelectorAll('.pv-knowledge .pv-fact button.link')].find(b => b.textContent === 'Druk kosztuje 4000 zł.').click(); done(true);")
    check('a click on the shared fact opens its file',
          wait_for("document.querySelector('.md-body') && text('.md-body').includes('Druk kosztuje')", 10),
          js("done(text('.pv') || text('main'));"))

    # Curation: the switch writes the project's front matter.
    js("go({kind: 'project', path: %s}); done(true);" % PROJECT)
    wait_for("text('.pv-sphere').includes('shared with the company')", 15)
    js("document.querySelector('.pv-curation .seg button[role=radio]:not([aria-checked=true])').click(); done(true);")
    check('the curation switch turns curation on in _project.md',
          wait_until(lambda: 'curation: on' in read(os.path.join(REPORT, '_project.md'))),
          js("done(text('.notice-host') || text('.pv-curation'));"))
    check('the page shows curation on', wait_for("text('.pv-curation').includes('Curation is on')", 10),
          js("done(text('.pv-curation'));"))

    # A private fact is shared after the question.
    js("go({kind: 'project', path: %s}); done(true);" % PROJECT)
    check('the private fact offers to share it', wait_for("document.querySelector('.pv-private .pv-share-fact')", 10))
    js("document.querySelector('.pv-private .pv-share-fact').click(); done(true);")
    check('sharing asks first',
          wait_for("document.querySelector('.notice-question .notice-message') && "
                   "text('.notice-question .notice-message').includes('Share this fact')", 10))
    shared = os.path.join(REPORT, 'knowledge', 'fakt-papier.md')
    check('nothing is shared before the answer', not os.path.exists(shared))
    js("document.querySelector('.notice-question .notice-yes').click(); done(true);")
    check('sharing moves the fact into the project knowledge', wait_until(lambda: os.path.exists(shared)))
    check('the page lists it as shared after the reload',
          wait_for("!document.querySelector('.pv-private') && texts('.pv-knowledge .pv-fact').some(t => t.includes('Papier jest z recyklingu.'))", 10))

    # The activity: the curator's decision of the last 14 days and the
    # project's decision requests.
    js("go({kind: 'project', path: %s, section: 'activity'}); done(true);" % PROJECT)
    check("the activity lists the curator's recent decision",
          wait_for("texts('.pv-events .file-row').some(t => t.includes('The curator accepted') && t.includes('Druk kosztuje 4000 zł'))", 15),
          js("done(texts('.pv-events .file-row'));"))
    check('a decision older than 14 days is not listed',
          not any('Stary fakt' in row for row in (js("done(texts('.pv-events .file-row'));") or [])))
    check("the activity shows the project's decision requests",
          wait_for("text('.dr-feed').includes('Druk 500 egzemplarzy')", 10), js("done(text('.pv-activity'));"))

    # The file filter says what it filters and does not outlive the visit.
    js("go({kind: 'project', path: %s, section: 'files'}); done(true);" % PROJECT)
    wait_for("document.querySelector('.topbar .search')", 10)
    check('the filter says it filters file names',
          js("done(document.querySelector('.topbar .search').placeholder);") == 'Filter by file name')
    js("""const e = document.querySelector('.topbar .search');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(e, 'koszty');
          e.dispatchEvent(new Event('input', {bubbles: true})); done(true);""")
    check('the filter narrows the list', wait_for("document.querySelectorAll('.pv-files .file-row').length === 0", 10))
    js("go({kind: 'project', path: %s}); done(true);" % PROJECT)
    wait_for("document.querySelector('.pv-curation')", 10)
    js("go({kind: 'project', path: %s, section: 'files'}); done(true);" % PROJECT)
    check('the next visit starts without the filter',
          wait_for("document.querySelector('.topbar .search') && document.querySelector('.topbar .search').value === '' "
                   "&& document.querySelectorAll('.pv-files .file-row').length > 0", 10))
finally:
    session.close()
    portal.shutdown()

sys.exit(1 if check.failed else 0)
