#!/usr/bin/env python3
"""Page tests of the settings window (the `settings` window the tray opens)
in the program's own WebKitGTK view, against the real back end and a fake
portal (a standard-library HTTP server on 127.0.0.1). Run by
settings_window.sh:

    settings_window.py <mervoline executable> <scratch folder> <screenshot folder> [<axe.min.js>]

The program starts with --test-hooks --tray-item=settings, which chooses
the tray's settings item once it is set up; the driver then finds the
window among its handles. The checks:
  - two teams: each team's collections under its name; the Obsidian button
    only on the mirrored collection of the same team, not on the collection
    of the same name in the other team; clicking it makes the folder a vault
    and leaves the row as it was;
  - a collection toggled twice moves to the end of the enabled ids;
  - the interval saved after the dashboard changed the language: both
    values stand in config.json;
  - a sync shows its time; a sync whose manifest fails ends the syncing
    state and shows the error after it;
  - the window can neither read nor replace the desktop token;
  - signing out removes the token and closes the window.
Screenshots settings-window-en.png and settings-window-pl.png go to the
screenshot folder; with axe-core given, the window is also checked for
serious or critical accessibility violations in both languages.
"""
import json
import os
import sys
import threading
import time

from webkit_session import Checks, PortalHandler, Session, serve_portal, sign_in, with_portal, write_config

PROGRAM, SCRATCH, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]
AXE = sys.argv[4] if len(sys.argv) > 4 else None
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
KNOWLEDGE = os.path.join(ROOT, '.mervoline', 'knowledge')
SETTINGS_URL = 'mervoline://app/index.html'
check = Checks()

# Two teams, each with a collection named "Granty"; Fundacja's two
# collections are mirrored on this computer (and unchanged on the portal,
# so a sync skips their cards).
STAMP = '2026-12-20T10:00:00Z'
TEAMS = [
    {'id': 5, 'name': 'Fundacja', 'slug': 'fundacja', 'collections': [
        {'id': 7, 'name': 'Granty', 'callbackId': 'cb7', 'cardCount': 7, 'lastModified': STAMP, 'status': 'processed'},
        {'id': 8, 'name': 'Procedury', 'callbackId': 'cb8', 'cardCount': 42, 'lastModified': STAMP,
         'status': 'processed'}]},
    {'id': 6, 'name': 'Szkoła', 'slug': 'szkola', 'collections': [
        {'id': 9, 'name': 'Granty', 'callbackId': 'cb9', 'cardCount': 1, 'lastModified': STAMP, 'status': 'processed'}]},
]


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        json.dump(value, f)


team_dir = os.path.join(KNOWLEDGE, 'Fundacja')
write_json(os.path.join(team_dir, '.config'), {'dashboardUrl': '', 'id': 5, 'name': 'Fundacja', 'slug': 'fundacja'})
for collection in TEAMS[0]['collections']:
    folder = os.path.join(team_dir, collection['name'])
    write_json(os.path.join(folder, '.config'), {'callbackId': collection['callbackId'], 'id': collection['id'],
                                                 'name': collection['name'], 'status': 'processed'})
    write_json(os.path.join(folder, '.sync-state.json'), {'cardsCount': collection['cardCount'],
                                                          'lastSync': STAMP, 'serverLastModified': STAMP,
                                                          'sourcesCount': 0})

# The fake portal: the manifest, which fails while `fail` is set.
portal_state = {'fail': False, 'manifests': 0}
lock = threading.Lock()


class Portal(PortalHandler):
    def do_GET(self):
        path = self.path.split('?')[0]
        if path == '/api/v1/sync/manifest':
            with lock:
                portal_state['manifests'] += 1
                failing = portal_state['fail']
            if failing:
                return self.answer(500, {'error': 'internal'})
            return self.answer(200, {'teams': TEAMS})
        return self.answer(404, {'error': 'not_found'})

    def do_POST(self):
        return self.answer(404, {'error': 'not_found'})


portal, base = serve_portal(Portal)

write_config(CONFIG, dashboard_url=base, sync_dir=os.path.join(HOME, 'Documents', 'mervoline'),
             workspace_root=ROOT, enabled_collection_ids=[7, 8], ui_locale='pl')
sign_in(CONFIG, identity={'id': 1, 'email': 'me@example.org', 'name': 'Me', 'team_id': 5,
                          'teams': [{'id': 5, 'name': 'Fundacja', 'slug': 'fundacja'},
                                    {'id': 6, 'name': 'Szkoła', 'slug': 'szkola'}],
                          'role': 'member', 'groups': []})


def stored():
    try:
        with open(os.path.join(CONFIG, 'config.json'), encoding='utf-8') as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def wait_stored(test, seconds=8):
    end = time.time() + seconds
    while time.time() < end:
        config = stored()
        if test(config):
            return config
        time.sleep(0.1)
    return stored()


wrapper = with_portal(SCRATCH, PROGRAM, base)

HELPERS = """
const row = (id) => document.querySelector('.sw-collection[data-collection="' + id + '"]');
const box = (id) => row(id) && row(id).querySelector('input[type=checkbox]');
const footer = () => document.querySelector('.sw-footer');
const syncButton = () => footer() && footer().querySelector('button');
// Answers the page's calls of `cmd` with `value` in place of the program
// (the folder dialog is the toolkit's own window): the call never reaches
// the bridge.
const answerInstead = (cmd, value) => {
  document.addEventListener('mervoline:call', (e) => {
    let call;
    try { call = JSON.parse(e.detail); } catch (x) { return; }
    if (call.message.cmd !== cmd) return;
    e.stopImmediatePropagation();
    document.dispatchEvent(new CustomEvent('mervoline:reply', {detail: JSON.stringify({id: call.id, ok: true,
      reply: JSON.stringify({ok: value})})}));
  }, true);
};
"""

session = Session(wrapper, ['--automation', '--test-hooks', '--tray-item=settings'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    portal.shutdown()
    sys.exit(1)
js, wait_for = session.script, session.wait_for


def find_window(url, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        for handle in session.at('GET', '/window/handles') or []:
            session.at('POST', '/window', {'handle': handle})
            if session.at('GET', '/url') == url:
                return handle
        time.sleep(0.2)
    return None


def shoot(name):
    session.screenshot(os.path.join(SHOTS, name + '.png'))


def axe_check(name):
    with open(AXE, encoding='utf-8') as f:
        source = f.read()
    answer = js("""if (!window.axe) { %s }
      window.axe.run(document, {resultTypes: ['violations']}).then(
        (r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
                     .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))),
        (e) => done(['axe failed: ' + e]));""" % source)
    check('no serious accessibility violation in ' + name, answer == [], answer)


try:
    dashboard = session.at('GET', '/window')
    settings = find_window(SETTINGS_URL)
    check('the tray item opens the settings window', settings is not None)
    if settings is None:
        raise SystemExit
    session.at('POST', '/window', {'handle': settings})
    check('the window lists the collections', wait_for("row(7) && row(8) && row(9)", 15))

    # The settings view can neither read nor replace the desktop token.
    token_before = open(os.path.join(CONFIG, 'token')).read()
    answers = [js("""window.webkit.messageHandlers.mervoline.postMessage({cmd: %s, args: %s})
                     .then(r => done(r), e => done('rejected: ' + e));""" % (json.dumps(cmd), json.dumps(args)))
               for cmd, args in (('get_token', {}), ('store_token', {'token': 'page-token'}),
                                 ('acquire_desktop_token', {}))]
    check('the settings view cannot read or replace the token',
          answers[0] == '{"err":"the command `get_token` is not available to pages"}' and
          answers[1] == '{"err":"the command `store_token` is not available to pages"}' and
          not any(token_before.split()[0] in str(a) for a in answers) and
          open(os.path.join(CONFIG, 'token')).read() == token_before, answers)

    teams = js("done([...document.querySelectorAll('.sw-team-name')].map((e) => e.textContent));")
    check('with two teams each team is named', teams == ['Fundacja', 'Szkoła'], teams)
    obsidian = js("done([7, 8, 9].map((id) => !!row(id).querySelector('.sw-obsidian')));")
    check('only the mirrored collections of the same team can open in Obsidian',
          obsidian == [True, True, False], obsidian)
    named = js("const b = row(7).querySelector('.sw-obsidian'); done([b.getAttribute('aria-label'), b.title]);")
    check('the Obsidian button has a tooltip and an accessible name', named[0] and named[0] == named[1], named)
    boxes = js("done([7, 8, 9].map((id) => box(id).checked));")
    check('the enabled collections are checked', boxes == [True, True, False], boxes)

    # Toggling Granty of Fundacja off and on again moves it to the end.
    js("box(7).click(); done(true);")
    config = wait_stored(lambda c: c.get('enabled_collection_ids') == [8])
    check('toggling a collection off saves the list without it', config.get('enabled_collection_ids') == [8],
          config.get('enabled_collection_ids'))
    check('the box follows the saved list', wait_for("!box(7).checked"))
    js("box(7).click(); done(true);")
    config = wait_stored(lambda c: c.get('enabled_collection_ids') == [8, 7])
    check('toggling it on again puts it at the end', config.get('enabled_collection_ids') == [8, 7],
          config.get('enabled_collection_ids'))

    # The dashboard switches the language while the window is open.
    session.at('POST', '/window', {'handle': dashboard})
    reply = js("""window.webkit.messageHandlers.mervoline.postMessage({cmd: 'set_ui_locale', args: {locale: 'en'}})
      .then((r) => done(r), (e) => done('rejected: ' + e));""")
    check('the dashboard changes the language', wait_stored(lambda c: c.get('ui_locale') == 'en').get('ui_locale')
          == 'en', reply)
    session.at('POST', '/window', {'handle': settings})
    js("document.querySelectorAll('.sw-intervals [role=radio]')[2].click(); done(true);")
    config = wait_stored(lambda c: c.get('sync_interval_secs') == 900)
    check('the interval saved after the language change keeps both',
          config.get('sync_interval_secs') == 900 and config.get('ui_locale') == 'en'
          and config.get('enabled_collection_ids') == [8, 7],
          {k: config.get(k) for k in ('sync_interval_secs', 'ui_locale', 'enabled_collection_ids')})
    check('the chosen interval shows', wait_for(
        "document.querySelectorAll('.sw-intervals [role=radio]')[2].getAttribute('aria-checked') === 'true'"))

    # A folder chosen in the dialog becomes the sync folder.
    chosen = os.path.join(HOME, 'Kennis')
    js("answerInstead('dialog|open', %s); document.querySelector('#sw-folder').parentElement"
       ".querySelector('button').click(); done(true);" % json.dumps(chosen))
    config = wait_stored(lambda c: c.get('sync_dir') == chosen)
    check('a folder chosen in the dialog is saved as the sync folder',
          config.get('sync_dir') == chosen and config.get('sync_interval_secs') == 900, config.get('sync_dir'))
    check('the window shows the new folder', wait_for(
        "document.querySelector('.sw-path').textContent === %s" % json.dumps(chosen)))

    # The Obsidian button opens the folder as a vault and does not toggle.
    js("row(7).querySelector('.sw-obsidian').click(); done(true);")
    vault = os.path.join(team_dir, 'Granty', '.obsidian')
    end = time.time() + 8
    while time.time() < end and not os.path.isdir(vault):
        time.sleep(0.1)
    check('the Obsidian button makes the collection folder a vault', os.path.isdir(vault))
    time.sleep(0.5)
    check('the Obsidian button leaves the row as it was',
          stored().get('enabled_collection_ids') == [8, 7] and js("done(box(7).checked);") is True)

    # The events that reach the window, recorded from here on.
    js("""window.__seen = []; const deliver = window.__mvlEmit;
      window.__mvlEmit = (name, payload, target) => { window.__seen.push(name); if (deliver) deliver(name, payload, target); };
      done(true);""")
    js("syncButton().click(); done(true);")
    check('a sync shows its time', wait_for(
        "window.__seen.includes('sync-complete') && !syncButton().disabled && "
        "footer().textContent.startsWith('Ostatnia synchronizacja: ')", 15),
        js("done(footer().textContent);"))

    with lock:
        portal_state['fail'] = True
    js("window.__seen = []; syncButton().click(); done(true);")
    ended = wait_for("window.__seen.includes('sync-error') && !syncButton().disabled", 15)
    seen = js("done(window.__seen);")
    check('a failed sync ends the syncing state', ended and 'sync-started' in seen, seen)
    footer_text = js("done(footer().querySelector('.sw-status').textContent);") or ''
    error_text = js("done((footer().querySelector('.sw-error') || {textContent: ''}).textContent);") or ''
    check('the error shows after the last sync time',
          footer_text.startswith('Ostatnia synchronizacja: ') and error_text.startswith(' — ') and len(error_text) > 3,
          footer_text)
    with lock:
        portal_state['fail'] = False

    # Both languages: the picture and the accessibility check.
    for locale in ('en', 'pl'):
        session.reload("localStorage.setItem('mvl.locale', '%s');" % locale)
        check('the window shows in ' + locale, wait_for("document.documentElement.lang === '%s' && row(9)" % locale,
                                                        15))
        time.sleep(0.4)
        shoot('settings-window-' + locale)
        if AXE:
            axe_check('settings-window-' + locale)

    # Signing out removes the token and closes the window.
    handles = len(session.at('GET', '/window/handles') or [])
    js("document.querySelector('#sw-account').parentElement.querySelector('button').click(); done(true);")
    token = os.path.join(CONFIG, 'token')
    end = time.time() + 10
    while time.time() < end and os.path.exists(token):
        time.sleep(0.1)
    check('signing out removes the token', not os.path.exists(token))
    closed = False
    while time.time() < end + 5 and not closed:
        closed = find_window(SETTINGS_URL, seconds=0.5) is None
    check('signing out closes the settings window', closed, handles)
except SystemExit:
    pass
finally:
    session.close()
    portal.shutdown()

print('%d failed' % len(check.failures) if check.failed else 'all settings window checks passed')
sys.exit(1 if check.failed else 0)
