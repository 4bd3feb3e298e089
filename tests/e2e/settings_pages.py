#!/usr/bin/env python3
"""Page tests of the settings view in the program's own WebKitGTK view,
against the real back end on the fixture workspace and a fake portal (a
standard-library HTTP server on 127.0.0.1). Run by settings_pages.sh:

    settings_pages.py <mervoline executable> <scratch folder>

The checks: an administrator sees the organization's groups; a new group
whose name is taken says so and sends no second request; the digest rhythm
stores 3 hours for "every" and 24 for "daily"; the language card turns the
page into English and back into Polish.
"""
import json
import os
import sys
import time

from webkit_session import Checks, PortalHandler, Session, serve_portal, sign_in, with_portal, write_config

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
check = Checks()
posts = []


class Portal(PortalHandler):
    def do_GET(self):
        path = self.path.split('?')[0]
        if path == '/api/v1/crewvault/groups':
            return self.answer(200, {'groups': [{'id': 1, 'name': 'Zarząd', 'grantCount': 3,
                                                 'members': [{'userId': 1, 'isManager': True}]}]})
        if path == '/api/v1/crewvault/members':
            return self.answer(200, {'members': [{'id': 1, 'name': 'Ewa Lis', 'email': 'ewa@example.org'}]})
        if path == '/api/v1/desktop/groups/report-recipients':
            return self.answer(200, {'recipients': [], 'canManage': True})
        return self.answer(404, {'error': 'not_found'})

    def do_POST(self):
        body = self.json_body()
        if self.path.split('?')[0] == '/api/v1/crewvault/groups':
            posts.append(body)
            return self.answer(409, {'error': 'name_taken'})
        return self.answer(404, {'error': 'not_found'})


portal, base = serve_portal(Portal)
write_config(CONFIG, dashboard_url=base, workspace_root=ROOT, curation_digest=True, ui_locale='pl')
sign_in(CONFIG, identity={'id': 1, 'email': 'ewa@example.org', 'name': 'Ewa Lis', 'team_id': 5,
                        'teams': [{'id': 5, 'name': 'Fundacja', 'slug': 'fundacja'}],
                        'role': 'ADMINISTRATOR', 'groups': []})
wrapper = with_portal(SCRATCH, PROGRAM, base)

HELPERS = """
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
const type = (field, value) => {
  const proto = field.tagName === 'SELECT' ? HTMLSelectElement : HTMLInputElement;
  Object.getOwnPropertyDescriptor(proto.prototype, 'value').set.call(field, value);
  field.dispatchEvent(new Event(field.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true})); };
const card = (title) => [...document.querySelectorAll('.settings-card')].find(c => c.querySelector('h3') &&
  c.querySelector('h3').textContent === title);
"""
session = Session(wrapper, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for


def config():
    with open(os.path.join(CONFIG, 'config.json')) as f:
        return json.load(f)


def alert_text(seconds=10):
    """The text of the page's error notice, closed once read, or None."""
    if not wait_for("document.querySelector('.notice-host .notice-text')", seconds):
        return None
    text = js("done(document.querySelector('.notice-host .notice-text').textContent);")
    js("document.querySelector('.notice-host .notice-close').click(); done(true);")
    return text


try:
    check('the dashboard starts', session.fresh_page({'mvl.locale': 'pl', 'mvl.ctxOpen': '0'}))
    js("go({kind: 'settings'}); done(true);")
    check('the settings view opens in Polish', wait_for("document.querySelector('.settings-head h1') && "
                                                       "document.querySelector('.settings-head h1').textContent === 'Ustawienia'", 10))
    check('an administrator sees the groups with the new-group row',
          wait_for("document.querySelector('.settings-group') && document.querySelector('.settings-new-group input')", 10))
    js("""type(document.querySelector('.settings-new-group input'), '  Zarząd ');
          setTimeout(() => { document.querySelector('.settings-new-group .btn-primary').click(); done(true); }, 100);""")
    text = alert_text()
    check('a taken name says so', text == 'Grupa o tej nazwie już istnieje.', text)
    check('the name went to the portal trimmed, once', posts == [{'name': 'Zarząd'}], posts)

    js("""const sw = card('Przegląd sesji i podsumowanie dnia').querySelectorAll('[role=radiogroup]')[1];
          [...sw.querySelectorAll('[role=radio]')].find(b => b.textContent.startsWith('co ')).click(); done(true);""")
    stored = None
    for _ in range(50):
        stored = config().get('digest_interval_hours')
        if stored == 3:
            break
        time.sleep(0.1)
    check('"every" stores 3 hours', stored == 3, stored)
    wait_for("[...card('Przegląd sesji i podsumowanie dnia').querySelectorAll('[role=radiogroup]')[1]"
             ".querySelectorAll('[role=radio]')].find(b => b.textContent.startsWith('co ')).getAttribute('aria-checked') === 'true'")
    js("""const sw = card('Przegląd sesji i podsumowanie dnia').querySelectorAll('[role=radiogroup]')[1];
          [...sw.querySelectorAll('[role=radio]')].find(b => b.textContent.startsWith('codziennie')).click(); done(true);""")
    for _ in range(50):
        stored = config().get('digest_interval_hours')
        if stored == 24:
            break
        time.sleep(0.1)
    check('"daily" stores 24 hours', stored == 24, stored)

    # The switch reloads the page: the old document is marked, and the new one has no mark.
    js("window.__mvlOldDocument = true; type(card('Język').querySelector('select'), 'en'); done(true);")
    wait_for("window.__mvlOldDocument !== true && document.readyState !== 'loading'", 20)
    js("go({kind: 'settings'}); done(true);")
    check('the page turns English', wait_for("document.querySelector('.settings-head h1') && "
                                              "document.querySelector('.settings-head h1').textContent === 'Settings'", 15))
    check('the configuration keeps the language', wait_for("true") and config().get('ui_locale') == 'en', config())
    # A change event sent while the new page still renders its first data can
    # be answered with the select's old value: the page settles first.
    wait_for("document.querySelector('.settings-group') && performance.getEntriesByName('mvl-first-view').length > 0", 10)
    # The switch reloads the page: the old document is marked, and the new one has no mark.
    js("window.__mvlOldDocument = true; type(card('Language').querySelector('select'), 'pl'); done(true);")
    wait_for("window.__mvlOldDocument !== true && document.readyState !== 'loading'", 20)
    js("go({kind: 'settings'}); done(true);")
    check('and back into Polish', wait_for("document.querySelector('.settings-head h1') && "
                                            "document.querySelector('.settings-head h1').textContent === 'Ustawienia'", 15))
finally:
    session.close()
    portal.shutdown()

sys.exit(1 if check.failed else 0)
