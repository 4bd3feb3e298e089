#!/usr/bin/env python3
"""Page tests of the desktop program, driven through WebKitWebDriver.

Run inside a virtual display and a private session bus (desktop_pages.sh):

    desktop_pages.py <mervoline executable> <scratch folder>

The program runs with a fresh home folder. The checks:
  - the dashboard page calls `get_config` over the bridge and gets the
    configuration record, keys in field order;
  - every response of our scheme carries the Content-Security-Policy;
  - an event of the back end (files-changed, from the file watcher) reaches
    a listener of the page;
  - the sign-in window, showing a web page, has no bridge and cannot read
    the program's own pages;
  - only the top frame of a page holds the bridge.
"""
import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
HOME = os.path.join(SCRATCH, 'home')
WORKSPACE = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
failures = []


def check(name, ok, detail=''):
    print(('PASS ' if ok else 'FAIL ') + name + ('' if ok else ': ' + str(detail)))
    if not ok:
        failures.append(name)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class LoginPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'<!doctype html><title>Sign in</title><p>portal sign-in</p>'
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


portal = http.server.ThreadingHTTPServer(('127.0.0.1', 0), LoginPage)
threading.Thread(target=portal.serve_forever, daemon=True).start()
login_url = 'http://127.0.0.1:%d/login' % portal.server_address[1]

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
    """Runs `body` as an async script; it calls done(value)."""
    script = 'const done = arguments[arguments.length - 1];\n' + body
    return call('POST', '/session/%s/execute/async' % sid, {'script': script, 'args': []})


for _ in range(50):
    try:
        socket.create_connection(('127.0.0.1', port), timeout=1).close()
        break
    except OSError:
        time.sleep(0.1)

os.makedirs(WORKSPACE, exist_ok=True)
session = call('POST', '/session', {'capabilities': {'alwaysMatch': {'webkitgtk:browserOptions': {
    'binary': PROGRAM, 'args': ['--automation', '--test-hooks', '--open-login=' + login_url]}}}})
sid = session.get('sessionId') if isinstance(session, dict) else None
if not sid:
    print('FAIL no WebDriver session:', session)
    driver.terminate()
    sys.exit(1)

try:
    url = call('GET', '/session/%s/url' % sid)
    check('dashboard is the first page', url == 'mervoline://app/dashboard.html', url)

    reply = run_script(sid, """
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'get_config', args: {}})
        .then(r => done(r), e => done('rejected: ' + e));""")
    ok = isinstance(reply, str) and reply.startswith('{"ok":{"dashboard_url":')
    check('get_config over the bridge', ok, reply)
    if ok:
        config = json.loads(reply)['ok']
        check('configuration record', config.get('workspace_root') == WORKSPACE, config)

    reply = run_script(sid, """
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'no_such_command', args: {}})
        .then(r => done(r), e => done('rejected: ' + e));""")
    check('unknown command', reply == '{"err":"Command no_such_command not found"}', reply)

    reply = run_script(sid, """
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'window|close', args: {}})
        .then(r => done(r), e => done('rejected: ' + e));""")
    check('shell operation outside the grant', reply == '{"err":"window|close not allowed"}', reply)

    reply = run_script(sid, """
      fetch('/dashboard.html').then(r => done(r.headers.get('content-security-policy')),
                                    e => done('failed: ' + e));""")
    check('page policy', isinstance(reply, str) and reply.startswith("default-src 'self'; script-src 'self' 'sha256-"), reply)

    # An inline script of the page runs through its digest in the policy.
    reply = run_script(sid, """
      const inline = [...document.scripts].some(s => !s.src && s.textContent.trim());
      done(inline ? document.documentElement.getAttribute('data-skin') : 'no inline script');""")
    check('inline script allowed by its digest', reply in ('classic', 'retro', 'no inline script'), reply)

    # A back-end event: the file watcher sees a new file in the workspace.
    run_script(sid, """
      window.__mvlSeen = [];
      const deliver = window.__mvlEmit;
      window.__mvlEmit = (name, payload, target) => {
        window.__mvlSeen.push(name);
        if (deliver) deliver(name, payload, target);
      };
      done(true);""")
    # The watcher's first scan after start only takes stock; a new file
    # every two seconds is seen by a later one.
    seen = []
    for attempt in range(8):
        with open(os.path.join(WORKSPACE, 'note-%d.md' % attempt), 'w') as f:
            f.write('# note\n')
        for _ in range(8):
            time.sleep(0.25)
            seen = run_script(sid, 'done(window.__mvlSeen);')
            if 'files-changed' in (seen or []):
                break
        if 'files-changed' in (seen or []):
            break
    check('back-end event reaches the page', 'files-changed' in (seen or []), seen)

    # Links and new windows never take a view of ours elsewhere.
    handles = call('GET', '/session/%s/window/handles' % sid)
    run_script(sid, """
      window.open('https://example.invalid/new');
      const a = document.createElement('a');
      a.href = 'https://example.invalid/link';
      document.body.appendChild(a);
      a.click();
      done(true);""")
    time.sleep(1)
    url = call('GET', '/session/%s/url' % sid)
    check('a link click leaves the view on our page', url == 'mervoline://app/dashboard.html', url)
    check('window.open opens no view', call('GET', '/session/%s/window/handles' % sid) == handles)

    # Only the top frame holds the bridge: a frame of the page has no
    # handler of its own, and the page's handler cannot be replaced.
    reply = run_script(sid, """
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const inner = frame.contentWindow;
      const own = inner.webkit && inner.webkit.messageHandlers && inner.webkit.messageHandlers.mervoline;
      let replaced = false;
      try { window.webkit = {}; replaced = !window.webkit.messageHandlers; } catch (e) {}
      frame.remove();
      done(JSON.stringify({own: !!own, replaced}));""")
    check('a frame has no bridge of its own', reply == '{"own":false,"replaced":false}', reply)

    # The sign-in window: the portal's page, no bridge.
    login = None
    for _ in range(40):
        for handle in call('GET', '/session/%s/window/handles' % sid) or []:
            call('POST', '/session/%s/window' % sid, {'handle': handle})
            if call('GET', '/session/%s/url' % sid) == login_url:
                login = handle
                break
        if login:
            break
        time.sleep(0.25)
    check('sign-in window shows the portal page', login is not None)
    if login:
        reply = run_script(sid, """
          const h = window.webkit && window.webkit.messageHandlers;
          done(h && h.mervoline ? 'bridge present' : 'no bridge');""")
        check('sign-in window has no bridge', reply == 'no bridge', reply)
        reply = run_script(sid, """
          fetch('mervoline://app/index.html').then(r => r.text()).then(
            t => done('read ' + t.length), e => done('refused'));""")
        check('sign-in window cannot read our pages', reply == 'refused', reply)
finally:
    try:
        call('DELETE', '/session/%s' % sid, timeout=10)
    except Exception:
        pass
    driver.terminate()
    driver.wait(10)
    portal.shutdown()

print('%d failed' % len(failures) if failures else 'all page checks passed')
sys.exit(1 if failures else 0)
