#!/usr/bin/env python3
"""Steady work on the desktop program for a length of time, then an idle
spell: does the program and every web process of it live through it, and
does their memory come back? Run by steady_work.sh:

    steady_work.py <mervoline executable> <scratch folder> <minutes> [idle minutes] [minutes between page loads]

The load, all at once: a second process rewrites a note of a project every
second (the file watcher's events reach the views); notes are captured
through mvl-invoke every few seconds and the oldest discarded beyond three
(the inbox's events reach the views); tasks are added to a project through
mvl-invoke and its task list put back as it was after every tenth; an agent
(the page tests' stand-in claude) is started from the page every 20 s, the
one before it stopped, and typed to meanwhile; the dashboard's views are
switched every two seconds (projects, Today, the editor's view and back) and
the dashboard page loads again every 10 minutes, as a change of language
or a view's recovery from a crashed web process loads it (the engine keeps
memory of the page before, which it gives back under its memory pressure
marks: the last argument tells how often).
Every 30 s the proportional set size (PSS) of the program and of each web
process is printed, with their own part (what they allocated, without the
shared pages of the libraries they map). After the load the agent tabs that
a page load brought back are closed, and an idle spell follows. At the end:
whether the program and its web processes lived (no web process ended, no
core), and their own memory after the idle spell against where it was once
every view had been shown once.
Exit status 1 when the program or a web process died, or when memory did
not come back to within 20 %. When the driver loses its page, the failure
says whether the page's web process ended or hung, whether the view brought
a new one, and what the view logged; for a page that hangs it writes gdb's
backtraces of the program and of its web process beside the program.
"""
import json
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
RELOAD_MINUTES = float(sys.argv[5]) if len(sys.argv) > 5 else 10.0
HOME = os.path.join(SCRATCH, 'home')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
LOG = os.path.join(SCRATCH, 'program.log')
INVOKE = os.path.join(os.path.dirname(os.path.realpath(PROGRAM)), 'mvl-invoke')
AGENT_FOLDER = os.path.join(ROOT, 'Raport roczny')
TASK_FOLDER = os.path.join(ROOT, 'Website relaunch')
STAND_IN = os.path.join(os.path.dirname(os.path.realpath(__file__)), '..', 'tests', 'e2e', 'agent', 'claude')
RUNTIME = os.path.join(HOME, '.local', 'share', 'io.mervoline.desktop', 'claude-runtime', '2.1.186', 'claude')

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


def pss_parts(pid):
    """The process's PSS in MB, whole and by kind: its own memory (Anon),
    pages of files it maps (File: mostly the libraries' code) and shared
    memory (Shmem: the painted buffers it hands the program)."""
    parts = {}
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                name, _, rest = line.partition(':')
                if name in ('Pss', 'Pss_Anon', 'Pss_File', 'Pss_Shmem'):
                    parts[name] = int(rest.split()[0]) / 1024
    except OSError:
        pass
    return parts


def log_text():
    return read(LOG) if os.path.exists(LOG) else ''


# The pinned Claude runtime is the stand-in: agents start without a network.
os.makedirs(os.path.dirname(RUNTIME), exist_ok=True)
shutil.copy(STAND_IN, RUNTIME)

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

    def own_mb(parts):
        return parts.get('Pss_Anon', 0.0) + parts.get('Pss_Shmem', 0.0)

    def sample(label):
        """Prints the PSS of the program and of its web processes, and
        returns their own memory (what they allocated, without the pages of
        files they map: those are mostly libraries' code, and their share
        changes with every other program on the machine that maps the same)."""
        mine = pss_parts(program)
        webs = web_processes()
        parts = [pss_parts(p) for p in webs]
        web = sum(p.get('Pss', 0.0) for p in parts)
        kinds = [sum(p.get(k, 0.0) for p in parts) for k in ('Pss_Anon', 'Pss_File', 'Pss_Shmem')]
        print('%-10s program %6.1f MB (own %.1f)  web processes %6.1f MB (%d; own %.1f, files %.1f, shared %.1f)'
              % ((label, mine.get('Pss', 0.0), own_mb(mine), web, len(webs)) + tuple(kinds)), flush=True)
        return own_mb(mine), sum(own_mb(p) for p in parts)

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
    # Tasks come and go the same way: after every tenth the list is put back
    # as another program (a checkout, a synced copy) would.
    tasks_file = os.path.join(TASK_FOLDER, 'TASKS.md')
    tasks_before = read(tasks_file)

    def invoke(name, args):
        return subprocess.run([INVOKE, name, json.dumps(args)], capture_output=True, text=True, timeout=120)

    def capture():
        n, kept = 0, []
        while not stop.wait(4):
            n += 1
            done = invoke('capture_note', {'text': 'Steady note %d' % n, 'url': None})
            path = done.stdout.strip()
            if done.returncode == 0 and path.startswith('"'):
                kept.append(json.loads(path))
            while len(kept) > 3:
                invoke('discard_inbox_item', {'path': kept.pop(0)})
            added = invoke('add_task', {'path': TASK_FOLDER, 'column': 'Todo', 'text': 'Steady task %d' % n,
                                        'link': None, 'makeStub': False})
            if added.returncode != 0 and not failures:
                failures.append('a task was not added: %s' % (added.stdout + added.stderr).strip()[-200:])
            if n % 10 == 0:
                with open(tasks_file + '.tmp', 'w') as f:
                    f.write(tasks_before)
                os.replace(tasks_file + '.tmp', tasks_file)

    load_threads.append(threading.Thread(target=capture, daemon=True))
    for t in load_threads:
        t.start()

    class Agents:
        """One agent at a time, started from the page as its tab does, the
        one before stopped; the running one is typed to at every step."""

        def __init__(self):
            self.n, self.running, self.next = 0, None, time.time()

        def stop(self):
            if self.running:
                js("call('agent_stop', {id: %s}).then(() => done(true), () => done(false));"
                   % json.dumps(self.running))
                self.running = None

        def step(self):
            if time.time() < self.next:
                if self.running:
                    js("call('agent_input', {id: %s, data: 'prompt\\r'}).then(() => done(true), () => done(false));"
                       % json.dumps(self.running))
                return True
            self.stop()
            self.n += 1
            self.next = time.time() + 20
            agent = 'steady-%d' % self.n
            answer = js("call('agent_start', {id: %s, tool: 'claude', rows: 30, cols: 100, cwd: %s})"
                        ".then(() => done(true), (e) => done(String(e && e.message || e)));"
                        % (json.dumps(agent), json.dumps(AGENT_FOLDER)))
            if answer is True:
                self.running = agent
            return answer

    agents = Agents()
    end = time.time() + MINUTES * 60
    next_sample = time.time() + 30
    next_reload = time.time() + RELOAD_MINUTES * 60
    peak = list(base)
    i = 0
    while time.time() < end:
        if not running(program):
            failures.append('the program ended during the load')
            break
        switch_round(i)
        i += 1
        agent = agents.step()
        if agent is not True and not failures:
            failures.append('an agent did not start: %s' % (agent,))
        if time.time() >= next_reload:
            session.reload(seconds=60)
            next_reload += RELOAD_MINUTES * 60
        if time.time() >= next_sample:
            now = sample('%.1f min' % ((time.time() - (end - MINUTES * 60)) / 60))
            peak = [max(a, b) for a, b in zip(peak, now)]
            next_sample += 30
        time.sleep(2)
    stop.set()
    writer.terminate()
    writer.wait(10)
    if running(program):
        agents.stop()
        # A page that loads while an agent runs brings that agent back in a
        # tab of its own, terminal and all; the person closes the tabs of
        # the agents that ended, and their memory must go with them.
        closed = js("const xs = [...document.querySelectorAll('.tab-x')]; xs.forEach((x) => x.click());"
                    " done(xs.length);")
        js("call('switch_view', {view: 'home'}).then(() => done(true), () => done(false));")
        print('load over; %s agent tabs closed; idle for %.1f min' % (closed, IDLE), flush=True)
        time.sleep(IDLE * 60)
        after = sample('idle')
        print('peak       own memory: program %6.1f MB  web processes %6.1f MB' % tuple(peak))
        for name, b, a in (('program', base[0], after[0]), ('web processes', base[1], after[1])):
            grown = (a - b) / b * 100 if b else 0
            print('%s: own memory %.1f MB at the start, %.1f MB after the idle spell (%+.0f %%)'
                  % (name, b, a, grown))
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
