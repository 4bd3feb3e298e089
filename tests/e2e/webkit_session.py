"""A WebKitWebDriver session on the mervoline program, shared by the page
tests (dashboard_pages.py, desktop_pages.py) and the screenshots.

    session = Session(program, ['--automation'], helpers=HELPERS)
    if not session.sid: ...                  # no session: session.reply says why
    try:
        session.script('done(document.title);')
        session.wait_for("document.querySelector('.side')")
    finally:
        session.close()

The driver listens on a free port of 127.0.0.1 only. `helpers` is script text
put before every script body (shared functions of the page's checks).
"""
import base64
import http.server
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request


NUDGE_START = """const dot = document.createElement('div');
dot.id = 'mvl-shot-nudge';
dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.004;pointer-events:none';
document.body.appendChild(dot);
let frame = 0;
const flip = () => { if (!dot.isConnected) return; dot.style.background = frame++ % 2 ? '#000' : '#fff';
                     requestAnimationFrame(flip); };
flip();
done(true);"""
# Page helper: `failCommands(['all_tasks'], 'text')` makes the back end's
# answers to those commands failures with that error text (a code such as
# "file_unreadable: disk error" or a free text), until `failCommands([])`
# lets them through again. Add it to a session's helpers; call it before a
# stub of the same command (screenshots.py's stubPortal), which then leaves
# the failure alone.
FAIL_COMMANDS = """
const failCommands = (names, text) => {
  const state = window.__mvlFailing || (window.__mvlFailing = {names: new Set(), text: '', ids: new Set()});
  state.names = new Set(names); state.text = text || 'file_unreadable: Input/output error (os error 5)';
  if (state.installed) return;
  state.installed = true;
  document.addEventListener('mervoline:call', (e) => {
    try { const call = JSON.parse(e.detail); if (state.names.has(call.message.cmd)) state.ids.add(call.id); } catch (x) {}
  });
  document.addEventListener('mervoline:reply', (e) => {
    if (e.__failed) return;
    let answer = null;
    try { answer = JSON.parse(e.detail); } catch (x) { return; }
    if (!state.ids.has(answer.id)) return;
    state.ids.delete(answer.id);
    e.stopImmediatePropagation();
    const failed = new CustomEvent('mervoline:reply', {detail: JSON.stringify({id: answer.id, ok: true,
      reply: JSON.stringify({err: state.text})})});
    failed.__failed = true; failed.__stub = true; document.dispatchEvent(failed);
  }, true);
};
"""
NUDGE_STOP = "const dot = document.getElementById('mvl-shot-nudge'); if (dot) dot.remove(); done(true);"


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Checks:
    """Named checks printed as PASS/FAIL; `failed` tells the exit status."""

    def __init__(self):
        self.failures = []

    def __call__(self, name, ok, detail=''):
        print(('PASS ' if ok else 'FAIL ') + name + ('' if ok else ': ' + str(detail)))
        if not ok:
            self.failures.append(name)

    @property
    def failed(self):
        return bool(self.failures)


class Session:
    """WebKitWebDriver started on a free port, with one session on `program`."""

    def __init__(self, program, args, helpers=''):
        self.port = free_port()
        self.helpers = helpers
        self.driver = subprocess.Popen(['WebKitWebDriver', '--port=%d' % self.port])
        for _ in range(50):
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        self.reply = self.call('POST', '/session', {'capabilities': {'alwaysMatch': {
            'webkitgtk:browserOptions': {'binary': program, 'args': list(args)}}}})
        self.sid = self.reply.get('sessionId') if isinstance(self.reply, dict) else None
        if not self.sid:
            self.driver.terminate()

    def call(self, method, path, body=None, timeout=60):
        """A WebDriver request; `path` is absolute ('/session/...'). Returns its value."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request('http://127.0.0.1:%d%s' % (self.port, path), data=data,
                                         method=method, headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())['value']
        except urllib.error.HTTPError as error:
            return json.loads(error.read())['value']

    def at(self, method, path, body=None, timeout=60):
        """A request on this session: `path` is relative to '/session/<id>'."""
        return self.call(method, '/session/%s%s' % (self.sid, path), body, timeout)

    def script(self, body, quiet=False):
        """Runs `body` as an async script after the helpers; it calls done(value).
        A script that fails says so on the standard error stream (a click on
        an element that is not there yet shows in the log), unless `quiet`."""
        source = 'const done = arguments[arguments.length - 1];\n' + self.helpers + body
        value = self.at('POST', '/execute/async', {'script': source, 'args': []})
        if not quiet and isinstance(value, dict) and 'error' in value:
            print('script failed: %s: %s' % (value.get('error'), str(value.get('message', ''))[:300]),
                  file=sys.stderr)
        return value

    def wait_for(self, condition, seconds=6.0):
        """True once the script expression `condition` holds, False after `seconds`."""
        end = time.time() + seconds
        while time.time() < end:
            if self.script('done(!!(%s));' % condition, quiet=True) is True:
                return True
            time.sleep(0.1)
        return False

    def reload(self, before='', seconds=20):
        """Runs the script text `before`, reloads the page and waits until the new
        document runs: a reload starts later than the script that asked for it, so
        the old document is marked and the wait ends once the mark is gone."""
        self.script(before + "\nwindow.__mvlOldDocument = true; location.reload(); done(true);")
        return self.wait_for("window.__mvlOldDocument !== true && document.readyState !== 'loading'", seconds)

    def fresh_page(self, storage, ready="document.querySelector('.side .nav-row.project')", seconds=10,
                   only=False):
        """Sets the local storage `storage` (key -> text), reloads the page at its
        first view with no history, and waits until `ready` holds. With `only`,
        the storage holds nothing else (what an earlier view stored is gone)."""
        self.reload("""%s for (const [k, v] of Object.entries(%s)) localStorage.setItem(k, v);
          history.replaceState(null, '');""" % ('localStorage.clear();' if only else '', json.dumps(storage)))
        return self.wait_for(ready, seconds)

    def screenshot(self, path):
        """Writes a PNG of the current window to `path`. The driver's snapshot
        waits for the view's next drawing, which a still page painted on the
        processor never makes: one invisible pixel changes each frame while
        it is taken."""
        self.script(NUDGE_START)
        png = self.at('GET', '/screenshot')
        self.script(NUDGE_STOP)
        os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
        with open(path, 'wb') as f:
            f.write(base64.b64decode(png))
        print('wrote', path)

    def shoot(self, folder, name, locale):
        """With a screenshot folder, writes `<name>-<locale>.png` into it."""
        if folder:
            self.screenshot(os.path.join(folder, '%s-%s.png' % (name, locale)))

    def element(self, css):
        """The driver's reference of the first element `css` selects, or None."""
        found = self.at('POST', '/element', {'using': 'css selector', 'value': css})
        return next(iter(found.values())) if isinstance(found, dict) and found else None

    def close(self):
        """Ends the session and the program. On a busy machine the driver can
        give up on the session before the program has gone; a program left
        behind is asked to quit (SIGTERM runs its own shutdown, which ends its
        agents) and killed only if it does not."""
        programs = [(pid, command_line(pid)) for pid in children_of(self.driver.pid)]
        try:
            self.at('DELETE', '', timeout=30)
        except Exception:
            pass
        self.driver.terminate()
        self.driver.wait(10)
        # A process id is only taken for the program while it runs the same
        # command: a busy machine hands ended ids to other programs.
        same = lambda pid, line: running(pid) and command_line(pid) == line
        left = [(pid, line) for pid, line in programs if same(pid, line)]
        for pid, line in left:
            signal_process(pid, signal.SIGTERM)
        if not wait_until(lambda: not any(same(pid, line) for pid, line in left), 30):
            for pid, line in left:
                if same(pid, line):
                    signal_process(pid, signal.SIGKILL)


def children_of(parent):
    """The process ids whose parent is `parent`."""
    found = []
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % name) as f:
                fields = f.read().rsplit(') ', 1)[-1].split()
        except OSError:
            continue
        if int(fields[1]) == parent:
            found.append(int(name))
    return found


def running(pid):
    """True while the process `pid` runs (not ended, not a zombie)."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().rsplit(') ', 1)[-1][:1] not in ('Z', 'X')
    except OSError:
        return False


def command_line(pid):
    """The command line of the process `pid` (its raw bytes), or None."""
    try:
        with open('/proc/%d/cmdline' % pid, 'rb') as f:
            return f.read()
    except OSError:
        return None


def signal_process(pid, number):
    try:
        os.kill(pid, number)
    except OSError:
        pass


def wait_until(predicate, seconds=10.0):
    """True once `predicate()` holds (asked every 0.1 s), else its last answer
    after `seconds`: for what the tests see outside the page (files, servers,
    processes)."""
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return bool(predicate())


def read(path):
    """The UTF-8 text of the file at `path`."""
    with open(path, encoding='utf-8') as f:
        return f.read()


def write(path, text):
    """Writes `text` (UTF-8) to `path`, making its folders."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def write_config(config_dir, **values):
    """The program's config.json in `config_dir` (made 0700 when missing): the
    settings of a signed-out test machine with every background job off,
    changed by `values` (workspace_root, dashboard_url, ...)."""
    config = {'dashboard_url': '', 'sync_dir': os.path.join(os.path.expanduser('~'), 'Documents', 'mervoline'),
              'sync_interval_secs': 300, 'autostart': False, 'enabled_collection_ids': [],
              'setup_complete': True, 'workspace_root': '', 'selected_team_id': None,
              'memory_distill': False, 'friction_log': False, 'curation_digest': False,
              'digest_interval_hours': 24, 'crew_sync_enabled': False, 'backend_profile': 'portal',
              'background_analysis': 'off', 'kwel_notice_seen': True, 'kwel_notice_shown': True,
              'ui_locale': 'en'}
    config.update(values)
    os.makedirs(config_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(config_dir, 'config.json'), 'w') as f:
        json.dump(config, f)


class PortalHandler(http.server.BaseHTTPRequestHandler):
    """The request handler of a test's fake portal: quiet, answering JSON."""

    def log_message(self, *args):
        pass

    def answer(self, status, value):
        body = json.dumps(value).encode()
        try:
            self.send_response(status)
            self.send_header('Content-Type', 'application/json')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except OSError:
            pass

    def json_body(self):
        length = int(self.headers.get('Content-Length') or 0)
        return json.loads(self.rfile.read(length) or b'{}')


def serve_portal(handler):
    """Serves `handler` on a free port of 127.0.0.1 in a thread of its own;
    returns the server (shut it down at the end) and its address."""
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, 'http://127.0.0.1:%d' % server.server_address[1]


def sign_in(config_dir, token='desk-tok-7', identity=None):
    """The signed-in files of `config_dir`: the token and, when given, the
    identity (each 0600)."""
    files = [('token', token)] + ([('identity.json', json.dumps(identity))] if identity is not None else [])
    for name, text in files:
        path = os.path.join(config_dir, name)
        with open(path, 'w') as f:
            f.write(text)
        os.chmod(path, 0o600)


def with_portal(scratch, program, base):
    """A script in `scratch` that starts `program` with the fake portal at
    `base` as a known portal address; returns its path."""
    wrapper = os.path.join(scratch, 'mervoline-with-portal')
    with open(wrapper, 'w') as f:
        f.write('#!/bin/sh\nMVL_PORTAL_URL=%s exec %s "$@"\n' % (base, program))
    os.chmod(wrapper, 0o755)
    return wrapper
