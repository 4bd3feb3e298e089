#!/usr/bin/env python3
"""Screenshots of the dashboard's views, driven through WebKitWebDriver.

    screenshots.py <mervoline executable> <output folder>

Writes <view>-<locale>.png (the dashboard web view, 1280x800) for each view
below, first in English, then in Polish.
"""
import base64
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

PROGRAM, OUT = sys.argv[1], sys.argv[2]

# Name, then the script that brings the view up (it calls done()).
VIEWS = [
    ('today', "done(true);"),
    ('project-overview', "clickRow('Raport roczny'); done(true);"),
    ('project-files', "clickRow('Raport roczny'); setTimeout(() => { clickRow(SECTION_FILES); done(true); }, 300);"),
    ('archive-open', "clickArchive(); done(true);"),
    ('context-panel', "document.querySelector('.ctx-open').click(); done(true);"),
    # A pinned file opened from the panel: the file route, the recent list.
    ('file-open', """document.querySelector('.ctx-open').click();
      setTimeout(() => { document.querySelector('.ctx-row').click(); done(true); }, 300);"""),
    ('tasks', "clickRow(TASKS); done(true);"),
    ('inbox', "clickRow(INBOX); done(true);"),
    ('settings', "clickRow(SETTINGS); done(true);"),
]

# Files pinned in the context panel (relative to the workspace), one of
# them gone from the disk.
ROOT = os.path.join(os.environ['HOME'], 'Documents', 'mervoline-crewvault')
PINS = ['Raport roczny/deliverables/szkic-raportu.md', 'Website relaunch/notes/kickoff.md',
        'Raport roczny/notes/spotkanie-zarzadu.md', 'inbox/stara-notatka.md']

HELPERS = """
const rows = () => [...document.querySelectorAll('.nav-row')];
const clickRow = (text) => { const r = rows().find(e => e.textContent.trim().startsWith(text)); if (r) r.click(); };
const clickArchive = () => { const r = rows().find(e => /^[▸▾]/.test(e.textContent.trim())); if (r && r.textContent.includes('▸')) r.click(); };
const LOCALE = localStorage.getItem('mvl.locale') || 'pl';
const SECTION_FILES = LOCALE === 'en' ? 'Files' : 'Pliki';
const TASKS = LOCALE === 'en' ? 'My tasks' : 'Moje zadania';
const INBOX = LOCALE === 'en' ? 'Inbox' : 'Skrzynka';
const SETTINGS = LOCALE === 'en' ? 'Settings' : 'Ustawienia';
"""


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


port = free_port()
driver = subprocess.Popen(['WebKitWebDriver', '--port=%d' % port])


def call(method, path, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request('http://127.0.0.1:%d%s' % (port, path), data=data,
                                     method=method, headers={'Content-Type': 'application/json'})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return json.loads(response.read())['value']
    except urllib.error.HTTPError as error:
        return json.loads(error.read())['value']


def run_script(sid, body):
    script = 'const done = arguments[arguments.length - 1];\n' + HELPERS + body
    return call('POST', '/session/%s/execute/async' % sid, {'script': script, 'args': []})


def wait_for(sid, condition, tries=60):
    for _ in range(tries):
        if run_script(sid, 'done(!!(%s));' % condition) is True:
            return True
        time.sleep(0.1)
    return False


for _ in range(50):
    try:
        socket.create_connection(('127.0.0.1', port), timeout=1).close()
        break
    except OSError:
        time.sleep(0.1)

session = call('POST', '/session', {'capabilities': {'alwaysMatch': {'webkitgtk:browserOptions': {
    'binary': PROGRAM, 'args': ['--automation']}}}})
sid = session.get('sessionId') if isinstance(session, dict) else None
if not sid:
    print('no WebDriver session:', session)
    driver.terminate()
    sys.exit(1)

written = 0
try:
    for locale in ('en', 'pl'):
        for name, script in VIEWS:
            # Each view starts from a fresh page at Today with the panel closed.
            run_script(sid, """
              localStorage.setItem('mvl.locale', '%s'); localStorage.setItem('mvl.ctxOpen', '0');
              localStorage.setItem('mvl.archOpen', '0');
              localStorage.setItem(%s, %s);
              history.replaceState(null, ''); location.reload(); done(true);""" % (
                locale, json.dumps('mvl.pinned:' + ROOT), json.dumps(json.dumps(PINS))))
            time.sleep(0.3)
            if not wait_for(sid, "document.querySelector('.side .nav-row.project')"):
                print('FAIL %s-%s: the side bar shows no project' % (name, locale))
                continue
            run_script(sid, script)
            time.sleep(0.6)
            png = call('GET', '/session/%s/screenshot' % sid)
            path = os.path.join(OUT, '%s-%s.png' % (name, locale))
            with open(path, 'wb') as f:
                f.write(base64.b64decode(png))
            written += 1
            print('wrote', path)
finally:
    try:
        call('DELETE', '/session/%s' % sid, timeout=10)
    except Exception:
        pass
    driver.terminate()
    driver.wait(10)

sys.exit(0 if written == 2 * len(VIEWS) else 1)
