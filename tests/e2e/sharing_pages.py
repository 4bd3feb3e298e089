#!/usr/bin/env python3
"""Page tests of a project's sharing in the program's own WebKitGTK view,
against the real back end on the fixture workspace and a fake portal (a
standard-library HTTP server on 127.0.0.1). Run by sharing_pages.sh:

    sharing_pages.py <mervoline executable> <scratch folder>

The checks: a local project shared with the whole organisation gets its
team and cloud ids in its front matter, its access list, and then the
people chip of its team; a project owned by someone else is deleted from
this computer only, and its team copy is not retired.
"""
import json
import os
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
check = Checks()
log = []
lock = threading.Lock()


class Portal(PortalHandler):
    def do_GET(self):
        path = self.path.split('?')[0]
        with lock:
            log.append(('GET', path, None))
        if path == '/api/v1/crewvault/groups':
            return self.answer(200, {'groups': []})
        if path == '/api/v1/crewvault/members':
            return self.answer(200, {'members': [{'id': 1, 'name': 'Ewa Lis', 'email': 'ewa@example.org'},
                                                 {'id': 3, 'name': 'Marek Nowak', 'email': 'marek@example.org'}]})
        if path == '/api/v1/desktop/projects/321/people':
            return self.answer(200, {'me': {'userId': 1, 'access': 'editor'}, 'canInvite': True,
                                     'people': [{'userId': 1, 'name': 'Ewa Lis', 'initials': 'EL', 'owner': True},
                                                {'userId': 3, 'name': 'Marek Nowak', 'initials': 'MN'}]})
        return self.answer(404, {'error': 'not_found'})

    def do_POST(self):
        path = self.path.split('?')[0]
        body = self.json_body()
        with lock:
            log.append(('POST', path, body))
        if path == '/api/v1/crewvault/projects':
            return self.answer(201, {'project': {'id': 321, 'name': body.get('name', '')}})
        if path == '/api/v1/crewvault/sync/manifest' and body.get('projectId') == 321:
            return self.answer(200, {'project': {'id': 321, 'status': 'active', 'ownerUserId': 1}, 'server': []})
        return self.answer(404, {'error': 'not_found'})

    def do_PUT(self):
        path = self.path.split('?')[0]
        body = self.json_body()
        with lock:
            log.append(('PUT', path, body))
        if path == '/api/v1/crewvault/projects/grants':
            return self.answer(200, {})
        return self.answer(404, {'error': 'not_found'})


portal, base = serve_portal(Portal)
write_config(CONFIG, dashboard_url=base, workspace_root=ROOT)
sign_in(CONFIG, identity={'id': 1, 'email': 'ewa@example.org', 'name': 'Ewa Lis', 'team_id': 5,
                        'teams': [{'id': 5, 'name': 'Fundacja', 'slug': 'fundacja'}],
                        'role': 'USER', 'groups': []})
# The site project as the team's copy of someone else: shared, with its ids,
# owned by user 9.
with open(os.path.join(SITE, '_project.md'), encoding='utf-8') as f:
    site = f.read()
with open(os.path.join(SITE, '_project.md'), 'w', encoding='utf-8') as f:
    f.write(site.replace('status: planning\n', 'status: planning\nsharing: team\nteam_id: 5\ncloud_id: 654\n', 1))
os.makedirs(os.path.join(SITE, '.mervoline'), exist_ok=True)
with open(os.path.join(SITE, '.mervoline', 'owner'), 'w') as f:
    f.write('9\n')

wrapper = with_portal(SCRATCH, PROGRAM, base)

HELPERS = """
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
"""
session = Session(wrapper, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for


def requests(method, path):
    with lock:
        return [body for m, p, body in log if m == method and p == path]


try:
    check('the dashboard starts', session.fresh_page({'mvl.locale': 'en', 'mvl.ctxOpen': '0'}))
    js("go({kind: 'project', path: %s}); done(true);" % json.dumps(os.path.join(REPORT, '_project.md')))
    check('a local project offers only you', wait_for("document.querySelector('.pv-people-chip') && "
                                                      "document.querySelector('.pv-people-chip').textContent.includes('Only you')", 10))
    js("document.querySelector('.pv-people-chip').click(); done(true);")
    check('the who box offers to share', wait_for("document.querySelector('.pv-who .btn-primary')"))
    js("document.querySelector('.pv-who .btn-primary').click(); done(true);")
    check('the share dialog lists the other members',
          wait_for("document.querySelector('.pv-grants-dialog') && document.querySelector('.pv-grants-dialog').textContent.includes('Marek Nowak')", 10))
    js("""const whole = [...document.querySelectorAll('.pv-grants-dialog label')].find(l => l.textContent.includes('The whole organization'));
          whole.querySelector('input').click();
          setTimeout(() => { document.querySelector('.pv-grants-dialog .btn-primary').click(); done(true); }, 200);""")
    front = ''
    for _ in range(100):
        with open(os.path.join(REPORT, '_project.md'), encoding='utf-8') as f:
            front = f.read()
        if 'cloud_id: 321' in front:
            break
        time.sleep(0.2)
    check('the project has its team and cloud ids in its front matter',
          'cloud_id: 321' in front and 'team_id: 5' in front, front[:400])
    check('the project was created on the portal once', len(requests('POST', '/api/v1/crewvault/projects')) == 1, log)
    for _ in range(50):
        if requests('PUT', '/api/v1/crewvault/projects/grants'):
            break
        time.sleep(0.2)
    check('its access list is the whole organisation',
          requests('PUT', '/api/v1/crewvault/projects/grants') == [{'grants': [{'kind': 'org'}], 'projectId': 321}], log)
    check('the people chip shows the team',
          wait_for("document.querySelector('.pv-people-chip') && "
                   "[...document.querySelectorAll('.pv-people-chip .pv-avatar')].map(a => a.textContent).join(',') === 'EL,MN'", 15),
          js("done(document.querySelector('.pv-share-row') && document.querySelector('.pv-share-row').textContent);"))

    # Someone else's shared project: deleted from this computer only.
    js("go({kind: 'project', path: %s}); done(true);" % json.dumps(os.path.join(SITE, '_project.md')))
    check('the other project opens', wait_for("document.querySelector('.pv-menu')", 10))
    js("""document.querySelector('.pv-menu .btn').click();
          setTimeout(() => { [...document.querySelectorAll('.pv-menu [role=menuitem]')].at(-1).click(); done(true); }, 200);""")
    check('the delete dialog says the team copy stays',
          wait_for("document.querySelector('.pv-delete-dialog') && "
                   "document.querySelector('.pv-delete-dialog').textContent.includes('stays on the portal')", 10))
    js("document.querySelector('.pv-delete-dialog .btn-danger').click(); done(true);")
    gone = False
    for _ in range(100):
        if not os.path.exists(SITE):
            gone = True
            break
        time.sleep(0.2)
    check('the folder left this computer', gone)
    check('the team copy was not retired', requests('POST', '/api/v1/crewvault/projects/retire') == [], log)
finally:
    session.close()
    portal.shutdown()

sys.exit(1 if check.failed else 0)
