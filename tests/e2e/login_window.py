#!/usr/bin/env python3
"""Sign-in in the real login window, driven through WebKitWebDriver.

Run inside a virtual display and a private session bus (login_window.sh):

    login_window.py <mervoline executable> <fake_portal_server> <scratch folder>

The program runs with a fresh home folder whose configuration names the fake
portal (MVL_PORTAL_URL). The dashboard page calls `open_login`; the checks:
  - the login window shows the portal's sign-in page;
  - the login window has no bridge: a page script calling it fails;
  - the page sets a host-only cookie and a domain cookie for ".0.0.1",
    tries to download files into the home folder (frames answered as
    attachments, scripted <a download> links) and to load a frame from
    another host, and moves on; within 10 s the token file holds the
    exchanged token, the exchange carried only the host-only cookie,
    `auth-success` reached the dashboard once and the login window is gone;
  - the home folder and ~/Downloads are unchanged, file for file (files
    named like the downloads keep their content), and the other host was
    never asked.
"""
import hashlib
import json
import os
import subprocess
import sys
import time

from webkit_session import Checks, Session, write_config

PROGRAM, PORTAL, SCRATCH = sys.argv[1], sys.argv[2], sys.argv[3]
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop')
WORKSPACE = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
check = Checks()

portal = subprocess.Popen([PORTAL], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
base = portal.stdout.readline().strip()
os.makedirs(WORKSPACE, exist_ok=True)
write_config(CONFIG, dashboard_url=base, sync_dir=os.path.join(HOME, 'Documents', 'mervoline'),
             workspace_root=WORKSPACE)
token_file = os.path.join(CONFIG, 'token')

# Files the downloads would replace, and the state of the home folder
# before the program runs. The program's own folders are its business.
OWN = ('.config/io.mervoline.desktop', '.local/share/io.mervoline.desktop', '.cache')
for name in ('Downloads/run.sh', '.profile', '.bash_logout', '.bashrc'):
    os.makedirs(os.path.dirname(os.path.join(HOME, name)), exist_ok=True)
    with open(os.path.join(HOME, name), 'w') as f:
        f.write('mine: ' + name + '\n')


def home_files():
    files = {}
    for folder, subfolders, names in os.walk(HOME):
        rel = os.path.relpath(folder, HOME)
        if any(rel == own or rel.startswith(own + '/') for own in OWN):
            subfolders[:] = []
            continue
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, 'rb') as f:
                    files[os.path.relpath(path, HOME)] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                files[os.path.relpath(path, HOME)] = 'unreadable'
    return files


home_before = home_files()


def read_token():
    try:
        with open(token_file) as f:
            return f.read()
    except OSError:
        return None


def find_window(session, url_prefix):
    for handle in session.at('GET', '/window/handles') or []:
        session.at('POST', '/window', {'handle': handle})
        url = session.at('GET', '/url')
        if isinstance(url, str) and url.startswith(url_prefix):
            return handle
    return None


# The driver starts the program with an environment of its own: a wrapper
# hands the portal's address on.
wrapper = os.path.join(SCRATCH, 'mervoline-with-portal')
with open(wrapper, 'w') as f:
    f.write('#!/bin/sh\nMVL_PORTAL_URL=%s exec %s "$@"\n' % (base, PROGRAM))
os.chmod(wrapper, 0o755)
session = Session(wrapper, ['--automation', '--test-hooks'])
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    portal.communicate('')
    sys.exit(1)

requests = []
try:
    dashboard = session.at('GET', '/window')
    check('dashboard page', session.at('GET', '/url') == 'mervoline://app/dashboard.html')
    # The page's own event entry exists once its modules ran; wrapping it
    # earlier would be undone by them.
    session.wait_for("typeof window.__mvlEmit === 'function'", seconds=20)
    session.script("""
      window.__mvlSeen = [];
      const deliver = window.__mvlEmit;
      window.__mvlEmit = (name, payload, target) => {
        window.__mvlSeen.push(name);
        if (deliver) deliver(name, payload, target);
      };
      done(true);""")
    handles_before = session.at('GET', '/window/handles')
    reply = session.script("""
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'open_login', args: {}})
        .then(r => done(r), e => done('rejected: ' + e));""")
    check('open_login answers', reply == '{"ok":null}', reply)
    started = time.time()

    login = None
    while login is None and time.time() - started < 5:
        login = find_window(session, base + '/login')
        time.sleep(0.1)
    check('login window shows the sign-in page', login is not None)
    if login:
        reply = session.script("""
          try {
            window.webkit.messageHandlers.mervoline.postMessage({cmd: 'get_token', args: {}})
              .then(r => done('answered ' + r), e => done('rejected'));
          } catch (e) { done('failed: ' + e.name); }""")
        check('a page script cannot call the bridge', isinstance(reply, str) and reply.startswith('failed'),
              reply)

    token = None
    while time.time() - started < 10:
        token = read_token()
        if token:
            break
        time.sleep(0.1)
    check('token stored within 10 s', token == 'desk-tok-7', token)
    mode = os.stat(token_file).st_mode & 0o777 if token else None
    check('token file is private', mode == 0o600, oct(mode or 0))

    gone = False
    while time.time() - started < 12:
        if len(session.at('GET', '/window/handles') or []) == len(handles_before):
            gone = True
            break
        time.sleep(0.1)
    check('login window closed', gone)
    session.at('POST', '/window', {'handle': dashboard})
    time.sleep(1)
    seen = session.script('done(window.__mvlSeen);') or []
    check('auth-success once', seen.count('auth-success') == 1, seen)
finally:
    session.close()
    out, _ = portal.communicate('')
    requests = out.splitlines()

home_after = home_files()
changed = sorted(set(home_before) ^ set(home_after) |
                 {name for name in home_before if home_after.get(name, home_before[name]) != home_before[name]})
check('the sign-in page\'s downloads leave the home folder unchanged', not changed, changed)
check('the sign-in window never loads another host', not any(' /off-host' in line for line in requests), requests)
exchange = [line for line in requests if line.startswith('POST /api/v1/auth/desktop-token')]
check('one token exchange', len(exchange) == 1, requests)
check('the exchange carries only the host-only cookie', bool(exchange) and exchange[0].split('\t')[1] == 'session=s-42',
      exchange)
print('%d failed' % len(check.failures) if check.failed else 'all login window checks passed')
sys.exit(1 if check.failed else 0)
