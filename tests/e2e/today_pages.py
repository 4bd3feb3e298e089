#!/usr/bin/env python3
"""Page tests of the Today view and of decision requests in the program's
own WebKitGTK view, against the real back end on the fixture workspace and a
fake portal (a standard-library HTTP server on 127.0.0.1). Run by
today_pages.sh:

    today_pages.py <mervoline executable> <scratch folder>

The checks: a task due today, an overdue project deadline and a document
waiting for the user's feedback are listed in Now; a decision request sent
through the ask dialog whose first answer times out reaches the portal once
and shows as sent.
"""
import json
import os
import re
import sys
import threading
import time

from webkit_session import Checks, PortalHandler, Session, serve_portal, sign_in, with_portal, write_config

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
REPORT = os.path.join(ROOT, 'Raport roczny')
SITE = os.path.join(ROOT, 'Website relaunch')
CLOUD_ID = 202
check = Checks()


def rewrite(path, old, new):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    assert old in text, (path, old)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text.replace(old, new, 1))


# The day's material: a task due today, a deadline that passed yesterday and
# a draft that waits for the user's feedback.
today = time.strftime('%Y-%m-%d')
yesterday = time.strftime('%Y-%m-%d', time.localtime(time.time() - 86400))
rewrite(os.path.join(REPORT, 'TASKS.md'), 'wybrać zdjęcia do rozdziału o wolontariuszach',
        'wybrać zdjęcia do rozdziału o wolontariuszach `due:%s`' % today)
rewrite(os.path.join(REPORT, '_project.md'), 'deadline: 2027-03-31', 'deadline: %s' % yesterday)
rewrite(os.path.join(REPORT, 'deliverables', 'szkic-raportu.md'), 'status: draft', 'status: review')
rewrite(os.path.join(SITE, '_project.md'), 'status: planning\n',
        'status: planning\ncloud_id: %d\nsharing: team\nteam_id: 5\n' % CLOUD_ID)

# The fake portal: decision requests kept by client request id; the first
# create is answered only after the program's 30 s time-out.
store = {'requests': [], 'posts': 0}
lock = threading.Lock()


class Portal(PortalHandler):
    def do_GET(self):
        path = self.path.split('?')[0]
        if path == '/api/v1/desktop/projects/%d/lead' % CLOUD_ID:
            return self.answer(200, {'pm': None, 'candidates': [{'userId': 2, 'name': 'Ewa Lis'},
                                                                 {'userId': 1, 'name': 'Me'}]})
        if path == '/api/v1/desktop/decision-requests':
            with lock:
                return self.answer(200, {'requests': list(store['requests']), 'truncated': False})
        return self.answer(404, {'error': 'not_found'})

    def do_POST(self):
        body = self.json_body()
        if self.path.split('?')[0] != '/api/v1/desktop/decision-requests':
            return self.answer(404, {'error': 'not_found'})
        with lock:
            store['posts'] += 1
            first = store['posts'] == 1
            known = [r for r in store['requests'] if r['clientRequestId'] == body.get('clientRequestId')]
            if known:
                request = known[0]
            else:
                request = {'id': 900 + len(store['requests']), 'revision': 1, 'status': 'open',
                           'clientRequestId': body.get('clientRequestId'), 'title': body.get('title'),
                           'context': body.get('context'), 'amount': body.get('amount'), 'currency': None,
                           'project': {'id': CLOUD_ID, 'name': 'Website relaunch'}, 'requester': {'name': 'Me'},
                           'addressee': {'userId': body.get('addresseeId'), 'name': 'Ewa Lis'},
                           'createdAt': time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime()),
                           'can': {'accept': False, 'answer': False, 'withdraw': True, 'undo': False}}
                store['requests'].append(request)
        if first:
            time.sleep(33)
        self.answer(201, request)


portal, base = serve_portal(Portal)

write_config(CONFIG, dashboard_url=base, sync_dir=os.path.join(HOME, 'Documents', 'mervoline'),
             workspace_root=ROOT)
sign_in(CONFIG, identity={'id': 1, 'email': 'me@example.org', 'name': 'Me', 'team_id': 5,
                          'teams': [{'id': 5, 'name': 'Fundacja', 'slug': 'fundacja'}],
                          'role': 'member', 'groups': []})

wrapper = with_portal(SCRATCH, PROGRAM, base)

HELPERS = """
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
const nowRows = () => [...document.querySelectorAll('.today-now .today-row')].map(r => r.textContent);
const type = (sel, value) => { const e = document.querySelector(sel);
  const proto = e.tagName === 'SELECT' ? HTMLSelectElement : e.tagName === 'TEXTAREA' ? HTMLTextAreaElement : HTMLInputElement;
  Object.getOwnPropertyDescriptor(proto.prototype, 'value').set.call(e, value);
  e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true})); };
"""

session = Session(wrapper, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for

try:
    check('Today shows its Now list',
          session.fresh_page({'mvl.locale': 'en', 'mvl.ctxOpen': '0'}, "document.querySelector('.today-now')", 15))
    js("document.querySelector('.today-now .link.small') && document.querySelector('.today-now .link.small').click(); done(true);")
    time.sleep(0.5)
    rows = js('done(nowRows());') or []
    check('Now lists the task due today',
          any('wybrać zdjęcia' in r and 'today' in r for r in rows), rows)
    check('Now lists the passed deadline', any('Deadline of' in r for r in rows), rows)
    check('Now lists the review request', any('Feedback on szkic-raportu.md' in r for r in rows), rows)

    # The ask dialog of the shared project.
    js("go({kind: 'project', path: %s}); done(true);" % json.dumps(os.path.join(SITE, '_project.md')))
    check('the shared project offers to ask for a decision', wait_for("document.querySelector('#pv-ask')", 10))
    js("document.querySelector('#pv-ask').click(); done(true);")
    check('the dialog lists the people but the user',
          wait_for("document.querySelectorAll('#dr-to option').length === 2", 10),
          js("done([...document.querySelectorAll('#dr-to option')].map(o => o.textContent));"))
    js("""type('#dr-to', '2'); type('#dr-title', '  Zakup serwera  '); type('#dr-amount', '12,000');
          setTimeout(() => { document.querySelector('#dr-send').click(); done(true); }, 200);""")
    sent = wait_for("document.querySelector('.dr-dialog .modal-title') && "
                    "document.querySelector('.dr-dialog .modal-title').textContent === 'Request sent'", 60)
    check('a create whose answer timed out shows as sent', sent,
          js("done(document.querySelector('.dr-dialog') && document.querySelector('.dr-dialog').textContent);"))
    with lock:
        requests, posts = list(store['requests']), store['posts']
    check('the request reached the portal once', len(requests) == 1 and posts == 1, (posts, requests))
    check('the request carries the trimmed subject and the normalised amount',
          len(requests) == 1 and requests[0]['title'] == 'Zakup serwera' and requests[0]['amount'] == '12000.00',
          requests)
finally:
    session.close()
    portal.shutdown()

sys.exit(1 if check.failed else 0)
