#!/usr/bin/env python3
"""Steady work on the desktop program for a length of time, then an idle
spell: does the program and every web process of it live through it, and
does their memory come back? Run by steady_work.sh:

    steady_work.py <mervoline executable> <scratch folder> <minutes> [idle minutes]

The load, all at once: a second process rewrites a note of a project every
second (the file watcher's events reach the views); notes are captured
through mvl-invoke every few seconds and the oldest discarded beyond three
(the inbox's events reach the views); the dashboard's views are switched every two seconds (projects,
Today, the editor's view and back) and the dashboard page loads again every
minute. Every 30 s the proportional set size (PSS) of the program and of
each web process is printed. At the end: whether the program and its web
processes lived (no web process ended, no core), and their memory after the
idle spell against where it was once every view had been shown once.
Exit status 1 when the program or a web process died, or when memory did
not come back to within 20 %. When the driver loses its page, the failure
says whether the page's web process ended or hung, whether the view brought
a new one, and what the view logged; for a page that hangs it writes gdb's
backtraces of the program and of its web process beside the program.
"""
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), '..', 'tests', 'e2e'))
from webkit_session import Session, read, running, wait_until  # noqa: E402

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
MINUTES = float(sys.argv[3])
IDLE = float(sys.argv[4]) if len(sys.argv) > 4 else 3.0
HOME = os.path.join(SCRATCH, 'home')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
LOG = os.path.join(SCRATCH, 'program.log')
INVOKE = os.path.join(os.path.dirname(os.path.realpath(PROGRAM)), 'mvl-invoke')

HELPERS = """
const call = (cmd, args) => window.webkit.messageHandlers.mervoline.postMessage({cmd, args: args || {}});
// The side bar's views; not its muted rows, which open the folder dialog
// ("Change workspace") or a form: no one answers those here.
const rows = () => [...document.querySelectorAll('.side .nav-row:not(.muted)')];
"""

wrapper = os.path.join(SCRATCH, 'mervoline-steady')
with open(wrapper, 'w') as f:
    f.write("#!/bin/sh\nexec '%s' \"$@\" 2>>'%s'\n" % (PROGRAM, LOG))
os.chmod(wrapper, 0o755)


def children(parent):
    found = []
    for name in os.listdir('/proc'):
        if name.isdigit():
            try:
                with open('/proc/%s/stat' % name) as f:
                    if int(f.read().rsplit(') ', 1)[-1].split()[1]) == parent:
                        found.append(int(name))
            except (OSError, ValueError, IndexError):
                pass
    return found


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        for child in children(todo.pop()):
            out.append(child)
            todo.append(child)
    return out


def comm(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return ''


def pss_mb(pid):
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def log_text():
    return read(LOG) if os.path.exists(LOG) else ''


session = Session(wrapper, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for
stop = threading.Event()
load_threads = []
writer = None
program = None
failures = []
try:
    if not wait_for("document.querySelectorAll('.side .nav-row.project').length >= 3", 60):
        print('the side bar never listed the projects')
        sys.exit(1)
    program = next(p for p in descendants(session.driver.pid) if comm(p).startswith('mervoline'))

    def web_processes():
        return [p for p in descendants(program) if comm(p).startswith('WebKitWebProc')]

    def sample(label):
        webs = web_processes()
        own, web = pss_mb(program), sum(pss_mb(p) for p in webs)
        print('%-10s program %6.1f MB  web processes %6.1f MB (%d)' % (label, own, web, len(webs)), flush=True)
        return own, web

    known_webs = set(web_processes())

    def what_happened(answer):
        """The driver lost its session (its page's web process ended, or the
        page hung): says which, whether the view brought a new web process,
        and for a page that hangs writes the backtraces of the program and of
        its web process beside the program."""
        ended = [p for p in known_webs if not running(p)]
        came = wait_until(lambda: bool(set(web_processes()) - known_webs), 20)
        said = [line for line in log_text().splitlines() if '[gtk]' in line][-5:]
        parts = ['the page stopped answering: %s' % (answer,),
                 'the program %s' % ('runs' if running(program) else 'ended'),
                 'its web process %s' % ('ended' if ended else 'still runs'),
                 'a new web process %s' % ('came' if came else 'did not come')]
        if not ended and running(program) and shutil.which('gdb'):
            for pid in [program] + [p for p in known_webs if running(p)]:
                out = os.path.join(os.path.dirname(os.path.realpath(PROGRAM)), 'steady-work-bt-%d.txt' % pid)
                with open(out, 'w') as f:
                    subprocess.run(['gdb', '-batch', '-p', str(pid), '-ex', 'thread apply all bt 40'],
                                   stdout=f, stderr=subprocess.STDOUT, timeout=120)
                parts.append('backtraces of %d in %s' % (pid, out))
        return '; '.join(parts + ['the view said: %s' % said if said else 'the view logged nothing'])

    # Every view once, so the baseline holds what a person has already seen.
    def switch_round(i):
        count = js("done(rows().length);")
        if not isinstance(count, int):
            # The driver lost its session: the page crashed or hung.
            raise RuntimeError(what_happened(count))
        known_webs.clear()
        known_webs.update(web_processes())
        if count:
            js("rows()[%d].click(); done(true);" % (i % count))
        if i % 7 == 3:
            js("call('switch_view', {view: 'files'}).then(() => done(true), () => done(false));")
        elif i % 7 == 5:
            js("call('switch_view', {view: 'home'}).then(() => done(true), () => done(false));")

    for i in range(12):
        switch_round(i)
        time.sleep(0.5)
    js("call('switch_view', {view: 'home'}).then(() => done(true), () => done(false));")
    time.sleep(5)
    base = sample('start')

    # A second process rewrites a note every second.
    note = os.path.join(ROOT, 'Website relaunch', 'notes', 'steady.md')
    writer = subprocess.Popen(['sh', '-c', 'n=0; while :; do n=$((n+1)); '
                               'printf "# Steady\\n\\nChange %%s.\\n" "$n" > "$1.tmp" && mv "$1.tmp" "$1"; '
                               'sleep 1; done', 'writer', note])

    # Notes come and go: the inbox holds at most three of them, so what the
    # views show stays the same size and memory that grows is held, not shown.
    def capture():
        env = dict(os.environ)
        n, kept = 0, []
        while not stop.wait(4):
            n += 1
            done = subprocess.run([INVOKE, 'capture_note', '{"text": "Steady note %d", "url": null}' % n],
                                  env=env, capture_output=True, text=True, timeout=120)
            path = done.stdout.strip()
            if done.returncode == 0 and path.startswith('"'):
                kept.append(path)
            while len(kept) > 3:
                subprocess.run([INVOKE, 'discard_inbox_item', '{"path": %s}' % kept.pop(0)], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    load_threads.append(threading.Thread(target=capture, daemon=True))
    for t in load_threads:
        t.start()

    end = time.time() + MINUTES * 60
    next_sample = time.time() + 30
    next_reload = time.time() + 60
    peak = list(base)
    i = 0
    while time.time() < end:
        if not running(program):
            failures.append('the program ended during the load')
            break
        switch_round(i)
        i += 1
        if time.time() >= next_reload:
            session.reload(seconds=60)
            next_reload += 60
        if time.time() >= next_sample:
            now = sample('%.1f min' % ((time.time() - (end - MINUTES * 60)) / 60))
            peak = [max(a, b) for a, b in zip(peak, now)]
            next_sample += 30
        time.sleep(2)
    stop.set()
    writer.terminate()
    writer.wait(10)
    if running(program):
        js("call('switch_view', {view: 'home'}).then(() => done(true), () => done(false));")
        print('load over; idle for %.1f min' % IDLE, flush=True)
        time.sleep(IDLE * 60)
        after = sample('idle')
        print('peak       program %6.1f MB  web processes %6.1f MB' % tuple(peak))
        for name, b, a in (('program', base[0], after[0]), ('web processes', base[1], after[1])):
            grown = (a - b) / b * 100 if b else 0
            print('%s: %.1f MB at the start, %.1f MB after the idle spell (%+.0f %%)' % (name, b, a, grown))
            if grown > 20:
                failures.append('%s memory did not come back (%+.0f %%)' % (name, grown))
    else:
        failures.append('the program ended')
    ended = [line for line in log_text().splitlines() if 'web process of' in line]
    if ended:
        failures.append('web processes ended: %s' % ended[:5])
    alive = running(program) and bool(web_processes())
    print('after %.1f min of steady work the program and its web processes are %s'
          % (MINUTES, 'alive' if alive else 'NOT alive'))
    if not alive:
        failures.append('not alive at the end')
except RuntimeError as error:
    failures.append(str(error))
finally:
    stop.set()
    if writer is not None and writer.poll() is None:
        writer.kill()
    session.close()
    # The program's log outlives the scratch folder.
    with open(os.path.join(os.path.dirname(os.path.realpath(PROGRAM)), 'steady-work.log'), 'w') as f:
        f.write(log_text())

for failure in failures:
    print('FAIL', failure)
if failures:
    print('--- the program\'s last lines (all of them in steady-work.log beside the program)')
    print('\n'.join(log_text().splitlines()[-40:]))
sys.exit(1 if failures else 0)
