"""The set-up shared by the benchmarks that time the program's own views
(dashboard_views_bench.py, knowledge_review_bench.py, editor_bench.py), each
run by its .sh through view_bench.sh with the program and a scratch folder:

    bench = ViewBench()                  # paths of the scratch home
    write_config(bench.config, workspace_root=bench.root)
    session = bench.session(helpers=GO_AND_CALL)
    try:
        bench.open_dashboard()
        times = bench.time_keys(key_steps(['wniosek']), "document.querySelector('input')")
        print(timing_line('search keystroke', times))
    finally:
        session.close()

The fake portal, the signed-in files and the program wrapper are
webkit_session.py's (PortalHandler, serve_portal, sign_in, with_portal).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'e2e'))
from make_corpus import ENGLISH_PACKAGES, POLISH_PACKAGES, load_pages  # noqa: E402
from webkit_session import Session  # noqa: E402

# Script helpers of the dashboard page: `go(view)` shows a view as the
# dashboard's own navigation does; `call(cmd, args)` runs a command and
# answers its parsed reply.
GO_AND_CALL = """
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
const call = (cmd, args) => window.webkit.messageHandlers.mervoline.postMessage({cmd, args})
  .then(r => (typeof r === 'string' ? JSON.parse(r) : r));
"""


def corpus_pages():
    """The manual pages Debian installs, Polish first, then English: a list of
    (title, sections), each section (heading, paragraphs)."""
    pages = []
    for packages, polish in ((POLISH_PACKAGES, True), (ENGLISH_PACKAGES, False)):
        pages += load_pages(packages, polish)
    return pages


def key_steps(words, pause_ms=120, lead='', backspaces=False, rest_ms=0):
    """WebDriver key actions typing each word (after `lead`) with `pause_ms`
    between keys; then, with `backspaces`, as many backspaces; then a rest of
    `rest_ms`."""
    steps = []

    def press(key):
        steps.extend([{'type': 'keyDown', 'value': key}, {'type': 'keyUp', 'value': key},
                      {'type': 'pause', 'duration': pause_ms}])
    for word in words:
        for letter in lead + word:
            press(letter)
        if backspaces:
            for _ in lead + word:
                press('\ue003')
        if rest_ms:
            steps.append({'type': 'pause', 'duration': rest_ms})
    return steps


def timing_line(label, times):
    """'<label> (<n> keys): median, p95, max' of `time_keys`'s answer."""
    if isinstance(times, list) and times and times[0]:
        return '%s (%d keys): median %.1f ms, p95 %.1f ms, max %.1f ms' % ((label,) + tuple(times))
    return '%s: %s' % (label, times)


class ViewBench:
    """The scratch home of one run (from the script's arguments) and its
    WebDriver session."""

    def __init__(self):
        self.program, self.scratch = sys.argv[1], sys.argv[2]
        self.home = os.path.join(self.scratch, 'home')
        self.config = os.path.join(self.home, '.config', 'io.mervoline.desktop')
        self.root = os.path.join(self.home, 'Documents', 'mervoline-crewvault')
        self.sync = os.path.join(self.home, 'Documents', 'mervoline')
        self.driver = None

    def session(self, program=None, helpers=''):
        """The session on the program (or `program`, a wrapper of it); exits
        with status 1 when none starts."""
        self.driver = Session(program or self.program, ['--automation'], helpers=helpers)
        if not self.driver.sid:
            print('no WebDriver session:', self.driver.reply)
            sys.exit(1)
        return self.driver

    def open_dashboard(self, seconds=20):
        """The dashboard in English at its first view, its side bar drawn."""
        return self.driver.fresh_page({'mvl.locale': 'en'}, seconds=seconds)

    def time_keys(self, steps, target, frame=True, prepare=''):
        """Types `steps` into the element of the script expression `target`
        (focused first, then the script `prepare` runs) and answers [count, median,
        p95, max] of each keystroke from its key event to a task queued by its
        input event: after the next frame with `frame`, else right after the
        input's own handlers."""
        queued = ('requestAnimationFrame(() => setTimeout(() => window.__keyTimes.push(performance.now() - t0), 0))'
                  if frame else 'setTimeout(() => window.__keyTimes.push(performance.now() - t0), 0)')
        self.driver.script("""window.__keyTimes = []; let t0 = 0;
          const target = %s;
          window.addEventListener('keydown', () => { t0 = performance.now(); }, true);
          target.addEventListener('input', () => %s);
          target.focus();
          %s
          setTimeout(() => done(true), 300);""" % (target, queued, prepare))
        self.driver.at('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': steps}]})
        self.driver.at('DELETE', '/actions')
        return self.driver.script("""setTimeout(() => {
          const t = window.__keyTimes.slice().sort((a, b) => a - b);
          done([t.length, t[Math.floor(t.length / 2)], t[Math.floor(t.length * 0.95)], t[t.length - 1]]);
        }, 1000);""")
