#!/usr/bin/env python3
"""The desktop program's start, view switches, page scripts and idle cost.

    desktop_bench.py <mervoline executable> <runs>

Run by desktop_bench.sh (virtual display, private home with the dashboard
fixture as its workspace). Measures, through WebKitWebDriver:
  - start as the user sees it: from the program's process being started to
    the dashboard page's first frame with the projects listed, as the page
    itself marks it (the performance mark FIRST_VIEW_MARK, on the page's
    wall clock: performance.timeOrigin + the mark's time) less the process's
    start time from /proc (kernel ticks, 10 ms); read over WebDriver once the
    page shows the projects, so the driver's own start and its polling are
    not in it;
  - start through the driver (the older figure): from asking the driver for a
    session (which starts WebKitWebDriver's connection, then the program) to
    the driver's polling seeing the projects listed;
    for both, the first run warms the caches, the next `runs` count;
  - view switch: from a click on a side bar row to the new view settled in
    the page (its content changed, nothing marked busy, two frames drawn),
    between two projects and between a project and My tasks, 10 each;
  - the size of the scripts the dashboard page loads at start (its entry and
    the modules it preloads, before compression), and of every script of
    the built front end;
  - idle: the program left alone on the dashboard for 60 s, the proportional
    set size (PSS) of the program and of every process it started (WebKit's
    web and network processes) at the end, and their processor time over
    the 60 s as a share of one core.
"""
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))
from webkit_session import Session  # noqa: E402

PROGRAM, RUNS = sys.argv[1], int(sys.argv[2])
DIST = os.environ.get('MVL_BENCH_DIST', '')
IDLE_SECS = 60

HELPERS = """
const rows = () => [...document.querySelectorAll('.nav-row')];
const rowOf = (text) => rows().find(e => e.textContent.trim().startsWith(text));
// Clicks the row and answers the milliseconds until the view area changed,
// holds nothing busy and two frames were drawn.
const switchTo = (text) => new Promise((resolve) => {
  const area = document.querySelector('.view-area');
  const before = area ? area.innerHTML : '';
  const row = rowOf(text);
  if (!row) { resolve(-1); return; }
  const start = performance.now();
  row.click();
  const settled = () => {
    const now = document.querySelector('.view-area');
    const busy = document.querySelector('.view-area .loading, .view-area [aria-busy="true"]');
    if (now && now.innerHTML !== before && !busy) {
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
    } else if (performance.now() - start > 5000) {
      resolve(-1);
    } else {
      requestAnimationFrame(settled);
    }
  };
  requestAnimationFrame(settled);
});
"""

PROJECTS_SHOWN = "document.querySelectorAll('.side .nav-row.project').length >= 3"
FIRST_VIEW_MARK = 'mvl-first-view'
# The page's first view on its wall clock (ms since the epoch), once drawn.
# The page's wall clock (ms since the epoch) at its navigation's start, at
# DOMContentLoaded and at its first view, once that is drawn.
FIRST_VIEW_AT = ("const m = performance.getEntriesByName(%r);"
                 "const n = performance.getEntriesByType('navigation')[0];"
                 "const t0 = performance.timeOrigin;"
                 "done(m.length ? [t0, t0 + (n ? n.domContentLoadedEventEnd : 0), t0 + m[0].startTime]"
                 " : null);" % FIRST_VIEW_MARK)


def descendants(pid):
    """The process ids below `pid` (children, their children, ...)."""
    parents = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            parents.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    out, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def name_of(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return '?'


def pss_kib(pid):
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    except OSError:
        return 0


def started_at_ms(pid):
    """When the process `pid` was started, in ms since the epoch (10 ms steps)."""
    with open('/proc/%d/stat' % pid) as f:
        ticks = int(f.read().rsplit(')', 1)[1].split()[19])
    since_boot = time.clock_gettime(time.CLOCK_BOOTTIME)
    now = time.time()
    return (now - since_boot + ticks / os.sysconf('SC_CLK_TCK')) * 1000


def program_processes(driver_pid):
    """The program (started by the driver) and every process below it."""
    below = descendants(driver_pid)
    programs = [p for p in below if name_of(p).startswith('mervoline')]
    if not programs:
        return []
    return [programs[0]] + descendants(programs[0])


def start_once():
    started = time.monotonic()
    session = Session(PROGRAM, ['--automation'], helpers=HELPERS)
    if not session.sid:
        print('no WebDriver session:', session.reply)
        sys.exit(1)
    created = time.monotonic()
    while session.script('done(!!(%s));' % PROJECTS_SHOWN) is not True:
        if time.monotonic() - created > 20:
            session.close()
            print('the side bar never listed the projects')
            sys.exit(1)
        time.sleep(0.01)
    through_driver = (time.monotonic() - started) * 1000
    first_view = None
    for _ in range(300):
        first_view = session.script(FIRST_VIEW_AT)
        if first_view is not None:
            break
        time.sleep(0.01)
    processes = program_processes(session.driver.pid)
    if first_view is None or not processes:
        session.close()
        print('the page never marked its first view')
        sys.exit(1)
    spawned = started_at_ms(processes[0])
    seen = [at - spawned for at in first_view]
    return session, seen, through_driver, (created - started) * 1000


def script_sizes():
    if not DIST or not os.path.isdir(DIST):
        return None, None
    assets = os.path.join(DIST, 'assets')
    every = sum(os.path.getsize(os.path.join(assets, f)) for f in os.listdir(assets) if f.endswith('.js'))
    with open(os.path.join(DIST, 'dashboard.html')) as f:
        html = f.read()
    loaded = set(re.findall(r'(?:src|href)="/?(?:\./)?(assets/[^"]+\.js)"', html))
    # Static imports of those modules, followed through.
    todo = list(loaded)
    while todo:
        path = os.path.join(DIST, todo.pop())
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
        for name in re.findall(r'(?:from|import)\s*"\./([^"]+\.js)"', text):
            rel = 'assets/' + name
            if rel not in loaded:
                loaded.add(rel)
                todo.append(rel)
    return sum(os.path.getsize(os.path.join(DIST, p)) for p in loaded), every


def main():
    seen, starts, sessions, phases = [], [], [], []
    for run in range(RUNS + 1):
        session, seen_ms, ms, session_ms = start_once()
        if run > 0:
            seen.append(seen_ms[2])
            phases.append(seen_ms)
            starts.append(ms)
            sessions.append(session_ms)
        if run < RUNS:
            session.close()
            time.sleep(0.5)

    switches = {'project → project': [], 'project → My tasks': []}
    tasks = session.script("done(localStorage.getItem('mvl.locale') === 'en' ? 'My tasks' : 'Moje zadania');")
    for _ in range(10):
        for label, pair in (('project → project', ('Raport roczny', 'Website relaunch')),
                            ('project → My tasks', ('Raport roczny', tasks))):
            session.script("switchTo(%r).then(done);" % pair[0])
            ms = session.script("switchTo(%r).then(done);" % pair[1])
            switches[label].append(ms)

    processes = program_processes(session.driver.pid)
    ticks_before = sum(cpu_ticks(p) for p in processes)
    time.sleep(IDLE_SECS)
    processes = program_processes(session.driver.pid)
    ticks_after = sum(cpu_ticks(p) for p in processes)
    pss = {p: pss_kib(p) for p in processes}
    session.close()

    hz = os.sysconf('SC_CLK_TCK')
    print('%-52s %s' % ('measure', 'result'))
    print('%-52s %7.0f ms  (median of %d; best %.0f, worst %.0f; target < 800)' % (
        'start to the projects listed, warm (page\'s mark)', statistics.median(seen), len(seen), min(seen),
        max(seen)))
    for index, label in ((0, '  of which the page\'s navigation started after'),
                         (1, '  and its DOMContentLoaded came after')):
        print('%-52s %7.0f ms  (median, from the process start)' % (
            label, statistics.median(p[index] for p in phases)))
    print('%-52s %7.0f ms  (median of %d; best %.0f, worst %.0f)' % (
        'start to the projects listed through the driver', statistics.median(starts), len(starts),
        min(starts), max(starts)))
    print('%-52s %7.0f ms  (median; the driver starts the program and connects to its view)' % (
        '  of which the WebDriver session was ready after', statistics.median(sessions)))
    for label, values in switches.items():
        good = [v for v in values if v >= 0]
        if not good:
            print('%-52s did not settle' % ('view switch ' + label))
            continue
        print('%-52s %7.1f ms  (median of %d; worst %.1f; target < 100)' % (
            'view switch ' + label, statistics.median(good), len(good), max(good)))
    loaded, every = script_sizes()
    if loaded is not None:
        print('%-52s %7.0f KiB (target < 1536)' % ('scripts the dashboard loads at start', loaded / 1024))
        print('%-52s %7.0f KiB' % ('every script of the built front end', every / 1024))
    total = sum(pss.values())
    print('%-52s %7.0f MiB (target < 300)' % ('idle %d s: PSS of the program and its processes' % IDLE_SECS,
                                              total / 1024))
    for p, kib in sorted(pss.items(), key=lambda item: -item[1]):
        print('    %-48s %7.0f MiB' % (name_of(p), kib / 1024))
    share = (ticks_after - ticks_before) / hz / IDLE_SECS * 100
    print('%-52s %7.2f %%   (target < 2)' % ('idle %d s: processor time, share of one core' % IDLE_SECS, share))


main()
