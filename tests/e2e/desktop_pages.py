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
  - the top frame keeps its page: links, scripted moves and the reload
    keys leave the dashboard, an unknown path of our scheme is not found
    and a download link saves nothing;
  - only the top frame of a page holds the bridge;
  - no view (the dashboard, the editor) can read or replace the desktop
    token through the bridge;
  - no page sets the workspace by itself, "/" is no workspace, and with the
    workspace at the home folder (or a configuration that names "/") no file
    command of a page reads or changes the token, the identity, the
    configuration or an autostart entry;
  - the bridge names what is wrong with a call it cannot read (a lone
    surrogate, nesting 500 deep) and refuses one larger than any command
    takes by its length; a worker made from a blob: address does not run;
  - the sign-in window shows nothing of a redirect to another port of the
    portal, to plain http or to a file;
  - a view whose web process is killed loads its page again;
  - "start at login" after the program's file was replaced writes no entry
    and leaves the setting off.
"""
import http.server
import json
import os
import sys
import threading
import time
import signal
import subprocess
import urllib.parse

from webkit_session import Checks, Session, wait_until

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
HOME = os.path.join(SCRATCH, 'home')
WORKSPACE = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop')
TOKEN_FILE = os.path.join(CONFIG, 'token')
TOKEN = 'desk-secret-41'
check = Checks()


class OtherPort(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'<!doctype html><p>another port</p>'
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


other = http.server.ThreadingHTTPServer(('127.0.0.1', 0), OtherPort)
threading.Thread(target=other.serve_forever, daemon=True).start()
REDIRECTS = {'/to-other-port': 'http://127.0.0.1:%d/' % other.server_address[1],
             '/to-http': 'http://crewvault.app/login', '/to-file': 'file:///etc/passwd'}


redirected = []
sign_in_loads = []


class LoginPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path in REDIRECTS:
            redirected.append(self.path)
            self.send_response(302)
            self.send_header('Location', REDIRECTS[self.path])
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        sign_in_loads.append(self.path)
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

os.makedirs(WORKSPACE, exist_ok=True)
os.makedirs(CONFIG, mode=0o700, exist_ok=True)
with open(TOKEN_FILE, 'w') as f:
    f.write(TOKEN + '\n')
os.chmod(TOKEN_FILE, 0o600)


def web_processes():
    """The web processes of the program under test."""
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/comm' % entry) as f:
                if not f.read().startswith('WebKitWebProces'):
                    continue
            with open('/proc/%s/stat' % entry) as f:
                parent = f.read().rsplit(') ', 1)[1].split()[1]
            if os.path.realpath('/proc/%s/exe' % parent) in (os.path.realpath(RUN_AS),
                                                             os.path.realpath(RUN_AS) + ' (deleted)'):
                found.append(int(entry))
        except OSError:
            continue
    return found




def ask(cmd, args=None):
    return session.script("""
      window.webkit.messageHandlers.mervoline.postMessage({cmd: %s, args: %s})
        .then(r => done(r), e => done('rejected: ' + e));""" % (json.dumps(cmd), json.dumps(args or {})))


# The program runs from a second name of its file beside it (so that its
# resources are found), which is replaced at the end as an upgrade does.
RUN_AS = os.path.join(os.path.dirname(PROGRAM), '.desktop-pages-%d' % os.getpid())
try:
    os.link(PROGRAM, RUN_AS)
except OSError:
    RUN_AS = PROGRAM
session = Session(RUN_AS, ['--automation', '--test-hooks', '--open-login=' + login_url])
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)

try:
    url = session.at('GET', '/url')
    check('dashboard is the first page', url == 'mervoline://app/dashboard.html', url)

    reply = session.script("""
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'get_config', args: {}})
        .then(r => done(r), e => done('rejected: ' + e));""")
    ok = isinstance(reply, str) and reply.startswith('{"ok":{"dashboard_url":')
    check('get_config over the bridge', ok, reply)
    if ok:
        config = json.loads(reply)['ok']
        check('configuration record', config.get('workspace_root') == WORKSPACE, config)

    reply = session.script("""
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'no_such_command', args: {}})
        .then(r => done(r), e => done('rejected: ' + e));""")
    check('unknown command', reply == '{"err":"Command no_such_command not found"}', reply)

    reply = session.script("""
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'window|close', args: {}})
        .then(r => done(r), e => done('rejected: ' + e));""")
    check('shell operation outside the grant', reply == '{"err":"window|close not allowed"}', reply)

    reply = session.script("""
      fetch('/dashboard.html').then(r => done(r.headers.get('content-security-policy')),
                                    e => done('failed: ' + e));""")
    check('page policy', isinstance(reply, str) and reply.startswith("default-src 'self'; script-src 'self' 'sha256-"), reply)

    # An inline script of the page runs through its digest in the policy.
    reply = session.script("""
      const inline = [...document.scripts].some(s => !s.src && s.textContent.trim());
      done(inline ? document.documentElement.getAttribute('data-skin') : 'no inline script');""")
    check('inline script allowed by its digest', reply in ('classic', 'retro', 'no inline script'), reply)

    # A back-end event: the file watcher sees a new file in the workspace.
    session.script("""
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
            seen = session.script('done(window.__mvlSeen);')
            if 'files-changed' in (seen or []):
                break
        if 'files-changed' in (seen or []):
            break
    check('back-end event reaches the page', 'files-changed' in (seen or []), seen)

    # Links and new windows never take a view of ours elsewhere.
    handles = session.at('GET', '/window/handles')
    session.script("""
      window.open('https://example.invalid/new');
      const a = document.createElement('a');
      a.href = 'https://example.invalid/link';
      document.body.appendChild(a);
      a.click();
      done(true);""")
    time.sleep(1)
    url = session.at('GET', '/url')
    check('a link click leaves the view on our page', url == 'mervoline://app/dashboard.html', url)
    check('window.open opens no view', session.at('GET', '/window/handles') == handles)

    # The top frame keeps its page: scripted moves to another page of ours,
    # to a frame's inline document or to an unknown path, a download link,
    # and the reload keys all leave the dashboard where it is.
    reply = session.script("""
      Promise.all(['/no/such/page', '/index.html'].map(p => fetch(p).then(r => r.status)))
        .then(s => done(s), e => done('failed: ' + e));""")
    check('an unknown path of our scheme is not found', reply == [404, 200], reply)
    session.script("window.__mvlSamePage = true; done(true);")
    for target in ('mervoline://app/index.html', 'mervoline://app/no/such/page', 'about:blank', 'data:text/html,x'):
        session.script("location.href = %s; done(true);" % json.dumps(target))
        time.sleep(0.7)
        url = session.at('GET', '/url')
        same = session.script("done(window.__mvlSamePage === true);")
        check('a move to %s leaves the dashboard in place' % target,
              url == 'mervoline://app/dashboard.html' and same is True, (url, same))
    # A frame's inline document asked for by a script of the page itself
    # cannot be told from the preview's: the dashboard comes back.
    session.script("location.href = 'about:srcdoc'; done(true);")
    time.sleep(0.7)
    back = session.wait_for("typeof window.__mvlEmit === 'function' && location.href === 'mervoline://app/dashboard.html'",
                            seconds=20)
    check('the dashboard comes back after a move to about:srcdoc', back, session.at('GET', '/url'))
    downloads = os.path.join(HOME, 'Downloads')
    session.script("""
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob(['echo owned']));
      a.download = 'owned.sh';
      document.body.appendChild(a);
      a.click();
      done(true);""")
    time.sleep(1)
    check('a download link saves nothing',
          not os.path.exists(os.path.join(downloads, 'owned.sh')) and not os.path.exists(os.path.join(HOME, 'owned.sh')))
    for key in ('\uE031', '\uE009r'):  # F5, Ctrl+R
        session.at('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keys', 'actions':
            [{'type': 'keyDown', 'value': k} for k in key] + [{'type': 'keyUp', 'value': k} for k in reversed(key)]}]})
        time.sleep(1)
        url = session.at('GET', '/url')
        check('a reload key keeps the dashboard', url == 'mervoline://app/dashboard.html', url)
    session.wait_for("typeof window.__mvlEmit === 'function'", seconds=20)

    # The system's handler opens the folder of a program or an installer
    # received into the workspace, whatever its execute bit and name say;
    # a document opens itself.
    received = os.path.join(WORKSPACE, 'received')
    os.makedirs(received, exist_ok=True)
    files = {'tool.jar': b'PK\x03\x04' + bytes(26), 'run.sh': b'echo owned\n', 'job.py': b'print(1)\n',
             'setup.exe': b'MZ' + bytes(62), 'setup.msi': bytes(8), 'pkg.deb': b'!<arch>\n',
             'App.AppImage': b'\x7fELF\x02\x01\x01' + bytes(57), 'a.out': b'\x7fELF\x02\x01\x01' + bytes(57),
             'readme': b'#!/bin/sh\necho owned\n', 'evil.desktop ': b'[Desktop Entry]\nType=Application\nExec=sh\n',
             'notes.txt': b'plain notes\n'}
    for name, data in files.items():
        with open(os.path.join(received, name), 'wb') as f:
            f.write(data)
        os.chmod(os.path.join(received, name), 0o644)
    opened_log = os.path.join(SCRATCH, 'opened')
    for name in files:
        reply = session.script("""
          window.webkit.messageHandlers.mervoline.postMessage({cmd: 'open_external', args: {path: %s}})
            .then(r => done(r), e => done('rejected: ' + e));""" % json.dumps(os.path.join(received, name)))
        if reply != '{"ok":null}':
            check('open_external of %s answers' % name, False, reply)
    expected = [received] * (len(files) - 1) + [os.path.join(received, 'notes.txt')]
    as_path = lambda given: urllib.parse.unquote(given[len('file://'):]) if given.startswith('file://') else given
    opened = []
    for _ in range(50):
        opened = [as_path(line) for line in open(opened_log).read().splitlines()] if os.path.exists(opened_log) else []
        if len(opened) >= len(files):
            break
        time.sleep(0.2)
    check('programs and installers open as their folder, a document as itself', sorted(opened) == sorted(expected),
          opened)

    # Only the top frame holds the bridge: a frame of the page has no
    # handler of its own, and the page's handler cannot be replaced.
    reply = session.script("""
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const inner = frame.contentWindow;
      const own = inner.webkit && inner.webkit.messageHandlers && inner.webkit.messageHandlers.mervoline;
      let replaced = false;
      try { window.webkit = {}; replaced = !window.webkit.messageHandlers; } catch (e) {}
      frame.remove();
      done(JSON.stringify({own: !!own, replaced}));""")
    check('a frame has no bridge of its own', reply == '{"own":false,"replaced":false}', reply)

    # The editor's view: none until it is first shown; then it loads its
    # page (in the dashboard's web process) and has a bridge of its own.
    dashboard = session.at('GET', '/window')
    def editor_handle():
        for handle in session.at('GET', '/window/handles') or []:
            session.at('POST', '/window', {'handle': handle})
            if session.at('GET', '/url') == 'mervoline://app/editor.html':
                return handle
        return None
    check('no editor view before it is shown', editor_handle() is None)
    session.at('POST', '/window', {'handle': dashboard})
    reply = session.script("""
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'switch_view', args: {view: 'files'}})
        .then(r => done(r), e => done('rejected: ' + e));""")
    check('switch_view files', reply == '{"ok":null}', reply)
    editor = None
    for _ in range(40):
        editor = editor_handle()
        if editor:
            break
        time.sleep(0.25)
    check('the editor view shows its page', editor is not None)
    if editor:
        reply = session.script("""
          window.webkit.messageHandlers.mervoline.postMessage({cmd: 'get_config', args: {}})
            .then(r => done(r), e => done('rejected: ' + e));""")
        check('the editor view calls the program over its bridge',
              isinstance(reply, str) and reply.startswith('{"ok":{'), reply)
    session.at('POST', '/window', {'handle': dashboard})
    reply = session.script("""
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'switch_view', args: {view: 'home'}})
        .then(r => done(r), e => done('rejected: ' + e));""")
    check('switch_view home', reply == '{"ok":null}', reply)

    # No view reads or replaces the desktop token.
    for name, handle in (('dashboard', dashboard), ('editor', editor)):
        if handle is None:
            continue
        session.at('POST', '/window', {'handle': handle})
        answers = [ask('get_token'), ask('store_token', {'token': 'page-token'}), ask('acquire_desktop_token')]
        check('the %s cannot read or replace the token' % name,
              answers[0] == '{"err":"the command `get_token` is not available to pages"}' and
              answers[1] == '{"err":"the command `store_token` is not available to pages"}' and
              not any(TOKEN in str(a) for a in answers), answers)
    check('the token file is as it was', open(TOKEN_FILE).read() == TOKEN + '\n', open(TOKEN_FILE).read())

    # The program's own folders stay out of the pages' reach, whatever the
    # workspace. Pages choose a workspace through the folder dialog only.
    session.at('POST', '/window', {'handle': dashboard})
    invoke = os.path.join(os.path.dirname(PROGRAM), 'mvl-invoke')
    config_file = os.path.join(CONFIG, 'config.json')
    identity_file = os.path.join(CONFIG, 'identity.json')
    with open(identity_file, 'w') as f:
        f.write('{"email":"ewa@example.com"}')

    def invoke_command(cmd, args):
        run = subprocess.run([invoke, cmd, json.dumps(args)], capture_output=True, text=True, timeout=60)
        return run.returncode, run.stdout.strip(), run.stderr.strip()

    reply = ask('set_workspace', {'path': HOME})
    check('a page cannot set the workspace',
          reply == '{"err":"the command `set_workspace` is not available to pages"}', reply)
    code, _, err = invoke_command('set_workspace', {'path': '/'})
    check('"/" is no workspace', code == 1 and err.splitlines()[-1] == 'root_folder_refused', (code, err))
    code, _, err = invoke_command('set_workspace', {'path': HOME})
    check('the home folder may be the workspace', code == 0, (code, err))
    before = {path: open(path).read() for path in (TOKEN_FILE, identity_file, config_file)}
    autostart_entry = os.path.join(HOME, '.config', 'autostart', 'evil.desktop')

    def probe_program_folders(label):
        answers = [
            ask('read_local_file', {'path': TOKEN_FILE}),
            ask('read_local_file', {'path': identity_file}),
            ask('write_local_file', {'path': TOKEN_FILE, 'content': 'page-token'}),
            ask('write_local_file', {'path': identity_file, 'content': '{}'}),
            ask('write_local_file', {'path': config_file, 'content': '{}'}),
            ask('write_local_file', {'path': autostart_entry, 'content': '[Desktop Entry]\n'}),
            ask('delete_local_file', {'path': TOKEN_FILE}),
            ask('list_dir', {'path': CONFIG}),
        ]
        check('with the workspace %s no page reaches the program\'s folders' % label,
              all(a == '{"err":"program_folder_protected"}' for a in answers), answers)
        check('with the workspace %s nothing changed' % label,
              {path: open(path).read() for path in before} == before and
              not os.path.exists(autostart_entry))

    probe_program_folders('at home')
    reply = ask('write_local_file', {'path': os.path.join(HOME, 'notes.md'), 'content': '# mine\n'})
    check('the rest of the home folder is the workspace as ever', reply == '{"ok":null}', reply)
    # A configuration that names "/" (written by hand) gives no workspace,
    # and the file commands still refuse the program's folders.
    stored = json.loads(before[config_file])
    stored['workspace_root'] = '/'
    with open(config_file, 'w') as f:
        json.dump(stored, f, indent=2)
    before[config_file] = open(config_file).read()
    reply = ask('get_workspace')
    check('a stored "/" is no workspace', reply == '{"ok":null}', reply)
    probe_program_folders('named "/"')
    reply = ask('read_local_file', {'path': '/etc/hostname'})
    check('nothing outside the workspace is read', reply == '{"err":"outside_workspace"}', reply)
    stored['workspace_root'] = WORKSPACE
    with open(config_file, 'w') as f:
        json.dump(stored, f, indent=2)

    # The bridge names the fault of a call it cannot read.
    reply = session.script("""
      window.webkit.messageHandlers.mervoline.postMessage(
          {cmd: 'write_local_file', args: {path: '/tmp/x.md', content: 'a\\ud800b'}})
        .then(r => done(r), e => done('rejected: ' + e));""")
    check('a lone surrogate is named',
          reply == json.dumps({'err': 'malformed call: the call holds invalid text '
                                      '(a lone surrogate or bytes that are not UTF-8)'},
                              separators=(',', ':')), reply)
    reply = session.script("""
      let deep = 0;
      for (let i = 0; i < 500; i++) deep = [deep];
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'get_config', args: {deep}})
        .then(r => done(r), e => done('rejected: ' + e));""")
    check('nesting 500 deep is named',
          reply == '{"err":"malformed call: the call is nested too deeply (at most 127 levels)"}', reply)
    started = time.monotonic()
    reply = session.script("""
      const content = 'x'.repeat(70 * 1024 * 1024);
      window.webkit.messageHandlers.mervoline.postMessage(
          {cmd: 'write_local_file', args: {path: %s, content}})
        .then(r => done(r), e => done('rejected: ' + e));""" % json.dumps(os.path.join(WORKSPACE, 'big.md')))
    check('a call larger than any command takes is refused by its length',
          isinstance(reply, str) and reply.startswith('rejected: ') and 'call too large' in reply and
          not os.path.exists(os.path.join(WORKSPACE, 'big.md')), (reply, time.monotonic() - started))
    reply = session.script("""
      try {
        const w = new Worker(URL.createObjectURL(new Blob(['postMessage("ran")'], {type: 'text/javascript'})));
        w.onmessage = (e) => done('ran');
        w.onerror = () => done('refused');
        setTimeout(() => done('refused'), 3000);
      } catch (e) { done('refused'); }""")
    check('a blob: worker does not run', reply == 'refused', reply)

    # "Start at login" after the program's file was replaced: the running
    # program's path now reads "... (deleted)"; nothing is written and the
    # setting stays off.
    if RUN_AS != PROGRAM:
        session.at('POST', '/window', {'handle': dashboard})
        os.unlink(RUN_AS)
        with open(RUN_AS, 'w') as f:
            f.write('#!/bin/sh\n')
        # Asked again until the program answers something other than a
        # refusal of the call itself.
        answers = []

        def enable_answered():
            answers.append(ask('autostart|enable'))
            return isinstance(answers[-1], str) and not answers[-1].startswith('rejected')

        wait_until(enable_answered, 20)
        reply = answers[-1] if answers else None
        entry = os.path.join(HOME, '.config', 'autostart', 'io.mervoline.desktop.desktop')
        stored = json.load(open(os.path.join(CONFIG, 'config.json')))
        check('start at login refuses a replaced program and stays off',
              isinstance(reply, str) and 'was replaced or removed' in reply and
              not os.path.exists(entry) and stored.get('autostart') is False, (reply, stored.get('autostart')))
    session.at('POST', '/window', {'handle': dashboard})

    # The sign-in window: the portal's page, no bridge.
    login = None
    for _ in range(40):
        for handle in session.at('GET', '/window/handles') or []:
            session.at('POST', '/window', {'handle': handle})
            if session.at('GET', '/url') == login_url:
                login = handle
                break
        if login:
            break
        time.sleep(0.25)
    check('sign-in window shows the portal page', login is not None)
    if login:
        reply = session.script("""
          const h = window.webkit && window.webkit.messageHandlers;
          done(h && h.mervoline ? 'bridge present' : 'no bridge');""")
        check('sign-in window has no bridge', reply == 'no bridge', reply)
        reply = session.script("""
          fetch('mervoline://app/index.html').then(r => r.text()).then(
            t => done('read ' + t.length), e => done('refused'));""")
        check('sign-in window cannot read our pages', reply == 'refused', reply)

        # Redirects to another port of the portal and to plain http show
        # nothing: the window stays on the sign-in page.
        for path in ('/to-other-port', '/to-http'):
            session.script("location.href = %s; done(true);" % json.dumps(path))
            wait_until(lambda: path in redirected)
            stays = session.wait_for("document.body && document.body.textContent.includes('portal sign-in')", 10)
            url = session.at('GET', '/url')
            text = session.script("done(document.body ? document.body.textContent : '');")
            check('a redirect %s shows nothing' % path,
                  stays and url == login_url and 'another port' not in str(text), (url, text))
        # A redirect to a file shows nothing either. This WebKit's web
        # process may end on it (the driver's session then ends with it):
        # the window then loads the sign-in page again.
        loads = len(sign_in_loads)
        session.script("location.href = '/to-file'; done(true);")
        wait_until(lambda: '/to-file' in redirected)
        shown = session.script("done(document.body ? document.body.textContent : '');")
        back = wait_until(lambda: len(sign_in_loads) > loads, 10) if not isinstance(shown, str) else 'portal sign-in' in shown
        check('a redirect to a file shows nothing', back and 'root:' not in str(shown), (shown, sign_in_loads))

    # A view whose web process ends loads its page again within seconds:
    # the sign-in window asks the portal for its page, and the dashboard
    # gets a web process of its own again (a view that stays dead has
    # none). The driver's session ends with the web process of its page,
    # so the checks look from outside.
    def kill_web_processes():
        killed = set(web_processes())
        for pid in killed:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        return killed

    for attempt in (1, 2):
        check('the views have web processes to kill (%d)' % attempt, wait_until(lambda: len(web_processes()) >= 2, 10),
              web_processes())
        loads = len(sign_in_loads)
        killed = kill_web_processes()
        # The second kill may be the sign-in window's third end in a
        # minute (the file's redirect ended one): it then waits for a reload,
        # and only the dashboard comes back by itself.
        if attempt == 1:
            check('the sign-in window loads its page again after its web process was killed',
                  wait_until(lambda: len(sign_in_loads) > loads, 15), sign_in_loads)
        wanted = 2 if attempt == 1 else 1
        check('the dashboard loads its page again after its web process was killed (%d)' % attempt,
              wait_until(lambda: len(set(web_processes()) - killed) >= wanted, 15), web_processes())
finally:
    session.close()
    if RUN_AS != PROGRAM and os.path.exists(RUN_AS):
        os.unlink(RUN_AS)
    portal.shutdown()

print('%d failed' % len(check.failures) if check.failed else 'all page checks passed')
sys.exit(1 if check.failed else 0)
