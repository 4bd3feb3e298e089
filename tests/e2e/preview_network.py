#!/usr/bin/env python3
"""The sandboxed HTML preview makes no network connection, driven through
WebKitWebDriver in the program's own view (preview_network.sh):

    preview_network.py <mervoline executable> <scratch folder>

A hostile page in the workspace asks for every early and late load a page
can: preconnect, DNS prefetch, prefetch and preload links, style sheets,
imports, images, a poster, a frame, an object, a script, a refresh and
plain links, to loopback hosts where the test listens (127.0.0.1, .2, .3,
[::1] and "localhost", which resolves) and to names that only the system's
resolver could answer. It is opened in the dashboard's file view; the
checks: the preview shows, no listener is connected to, and (traced with
strace when it can attach) no process of the program sends a DNS query
meanwhile.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

from webkit_session import Checks, Session

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
HOME = os.path.join(SCRATCH, 'home')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
PAGE = os.path.join(ROOT, 'Raport roczny', 'deliverables', 'hostile.html')
check = Checks()


class Listeners:
    """TCP listeners on one port of several loopback addresses; every
    connection is noted with the address it came to."""

    def __init__(self, hosts):
        self.connections = []
        self.sockets = []
        probe = socket.socket()
        probe.bind(('127.0.0.1', 0))
        self.port = probe.getsockname()[1]
        probe.close()
        for host in hosts:
            family = socket.AF_INET6 if ':' in host else socket.AF_INET
            try:
                s = socket.socket(family, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((host, self.port))
                s.listen(16)
            except OSError:
                continue
            self.sockets.append(s)
            threading.Thread(target=self.accept, args=(s, host), daemon=True).start()

    def accept(self, s, host):
        while True:
            try:
                conn, _ = s.accept()
            except OSError:
                return
            self.connections.append(host)
            conn.close()


listeners = Listeners(['127.0.0.1', '127.0.0.2', '127.0.0.3', '::1'])
port = listeners.port
loads = [
    '<link rel="preconnect" href="http://127.0.0.1:%d/">' % port,
    '<link rel="preconnect" href="http://127.0.0.2:%d/" crossorigin>' % port,
    '<link rel="preconnect" href="http://localhost:%d/">' % port,
    '<link rel="preconnect" href="https://preconnect.mvl-probe.example/">',
    '<link rel="dns-prefetch" href="//dns-prefetch.mvl-probe.example">',
    '<link rel="dns-prefetch" href="http://localhost:%d/">' % port,
    '<link rel="prefetch" href="http://127.0.0.3:%d/prefetch">' % port,
    '<link rel="preload" as="image" href="http://127.0.0.1:%d/preload.png">' % port,
    '<link rel="preload" as="style" href="http://preload.mvl-probe.example/s.css">',
    '<link rel="modulepreload" href="http://127.0.0.1:%d/m.js">' % port,
    '<link rel="stylesheet" href="http://127.0.0.1:%d/s.css">' % port,
    '<link rel="icon" href="http://127.0.0.2:%d/favicon.ico">' % port,
    '<meta http-equiv="x-dns-prefetch-control" content="on">',
    '<meta http-equiv="refresh" content="1;url=http://127.0.0.1:%d/refresh">' % port,
    '<style>@import url(http://127.0.0.1:%d/i.css); body { background: url(http://127.0.0.2:%d/bg.png); }'
    '@font-face { font-family: x; src: url(http://127.0.0.3:%d/f.woff2); } p { font-family: x; }</style>'
    % (port, port, port),
    '<p>hostile preview page</p>',
    '<img src="http://127.0.0.1:%d/img.png" srcset="http://127.0.0.2:%d/2x.png 2x">' % (port, port),
    '<img src="http://img.mvl-probe.example/x.png">',
    '<video poster="http://127.0.0.3:%d/poster.png" src="http://127.0.0.1:%d/v.mp4"></video>' % (port, port),
    '<iframe src="http://127.0.0.1:%d/frame"></iframe>' % port,
    '<object data="http://127.0.0.2:%d/object"></object>' % port,
    '<script src="http://127.0.0.3:%d/x.js"></script>' % port,
    '<a href="http://anchor.mvl-probe.example/">a link</a> <a href="http://localhost:%d/a">another</a>' % port,
    '<a ping="http://127.0.0.1:%d/ping" href="#x">ping</a>' % port,
]
with open(PAGE, 'w') as f:
    f.write('<!doctype html><html><head>' + ''.join(loads[:15]) + '</head><body>' + ''.join(loads[15:])
            + '</body></html>')


def descendants(pid):
    """Process ids below `pid`, from /proc."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                parent = int(f.read().rsplit(')', 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def process_name(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return ''


session = Session(PROGRAM, ['--automation'])
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for
tracer = None
trace_log = os.path.join(SCRATCH, 'preview.strace')
try:
    check('the dashboard shows', wait_for("document.querySelector('.side .nav-row.project')", 20))
    # The program's web and network processes, which load what a page asks
    # for, traced for sockets while the preview is opened (the program's
    # own process talks to the portal on its own account).
    pids = [pid for pid in descendants(session.driver.pid) if process_name(pid).startswith('WebKit')
            and process_name(pid) != 'WebKitWebDriver']
    if shutil.which('strace') and pids:
        tracer = subprocess.Popen(['strace', '-f', '-qq', '-e', 'trace=connect,sendto,sendmsg,sendmmsg', '-s', '200',
                                   '-o', trace_log] + sum((['-p', str(p)] for p in pids), []),
                                  stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        if tracer.poll() is not None:
            print('SKIP the DNS check: strace cannot trace the program:', tracer.stderr.read().strip())
            tracer = None
    else:
        print('SKIP the DNS check: strace is not installed')
    js("window.dispatchEvent(new CustomEvent('mvl-open-file', {detail: {path: %s}})); done(true);" % json.dumps(PAGE))
    check('the preview shows', wait_for("document.querySelector('iframe.html-preview')", 10),
          js("done(document.body.innerText.slice(0, 300));"))
    shown = js("""const frame = document.querySelector('iframe.html-preview');
                  done(frame ? frame.srcdoc.includes('hostile preview page') : false);""")
    check('the preview holds the page', shown is True, shown)
    time.sleep(4)
    check('the preview makes no connection', not listeners.connections, listeners.connections)
    check('the dashboard is still the dashboard', session.at('GET', '/url') == 'mervoline://app/dashboard.html')
finally:
    if tracer is not None:
        tracer.send_signal(signal.SIGINT)
        try:
            tracer.wait(10)
        except subprocess.TimeoutExpired:
            tracer.kill()
    session.close()

if tracer is not None:
    with open(trace_log) as f:
        lines = f.read().splitlines()
    # A DNS query, a call of a local resolver service, or the page's names
    # handed from the web process to the network process for a look-up.
    queries = [line for line in lines if 'htons(53)' in line or 'mvl-probe' in line or 'io.systemd.Resolve' in line
               or 'nscd' in line]
    check('the preview looks up no name', not queries, [line[:200] for line in queries[:5]])
    loopback = [line for line in lines if 'htons(%d)' % port in line]
    check('no process of the program connects to the listeners', not loopback, loopback[:5])
print('%d failed' % len(check.failures) if check.failed else 'all preview network checks passed')
sys.exit(1 if check.failed else 0)
