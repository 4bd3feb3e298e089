#!/usr/bin/env python3
"""Page tests of the dashboard in the program's own WebKitGTK view, driven
through WebKitWebDriver, against the real back end on the fixture workspace.

Run by dashboard_pages.sh:

    dashboard_pages.py <mervoline executable> <scratch folder>

The checks: the back button (hidden at depth 0), Ctrl+"[" and a horizontal
swipe step back once, Ctrl+"[" inside a code editor is left to the editor;
changes on the disk (files-changed) refresh the side bar each time; a link
click reaches the system's opener and the dashboard stays on its page; the
language switch changes the texts; a ninth pinned file is refused with its
message; a sync conflict copy is listed under the project's Files as a
conflict and compares with its file; a failed read of My tasks, of the
Inbox's notes, of a project and of Today's secondary reads (the background,
Kwel's state, the workspace's file checks) shows what failed with a retry
that reads again, and signed out the Inbox shows no decision requests; a
file that is gone says so and offers no action on it.
"""
import json
import os
import sys
import time

from webkit_session import FAIL_COMMANDS, Checks, Session

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
HOME = os.path.join(SCRATCH, 'home')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
OPENED = os.path.join(SCRATCH, 'opened-urls')
DASHBOARD = 'mervoline://app/dashboard.html'
check = Checks()

HELPERS = """
const rows = () => [...document.querySelectorAll('.nav-row')];
const clickRow = (text) => { const r = rows().find(e => e.textContent.trim().startsWith(text));
                             if (r) r.click(); return !!r; };
const crumbs = () => { const b = document.querySelector('.bcrumb'); return b ? b.textContent : ''; };
const hasBack = () => !!document.querySelector('.topbar .back');
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
const failed = () => document.querySelector('.load-failed');
"""
HELPERS += FAIL_COMMANDS


def ctrl_bracket():
    """Ctrl+"[" as real key input to the focused element."""
    session.at('POST', '/actions', {'actions': [{
        'type': 'key', 'id': 'keyboard', 'actions': [
            {'type': 'keyDown', 'value': '\ue009'}, {'type': 'keyDown', 'value': '['},
            {'type': 'keyUp', 'value': '['}, {'type': 'keyUp', 'value': '\ue009'}]}]})
    session.at('DELETE', '/actions')
    time.sleep(0.3)


def fresh_page(locale='en', storage=None):
    """A reload at Today, depth 0, with the given local storage entries."""
    entries = {'mvl.locale': locale, 'mvl.ctxOpen': '0', 'mvl.archOpen': '0'}
    entries.update(storage or {})
    return session.fresh_page(entries)


session = Session(PROGRAM, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for

try:
    check('dashboard shows the fixture projects', fresh_page('en'))

    # Back navigation: by the button, by Ctrl+"[", by a swipe.
    check('no back button at depth 0', js('done(hasBack());') is False)
    ctrl_bracket()
    check('Ctrl+[ at depth 0 stays on Today', js('done(crumbs());') == 'Mervoline/Today',
          js('done(crumbs());'))
    js("clickRow('Raport roczny'); done(true);")
    check('a project row opens the project', wait_for("crumbs() === 'Mervoline/Raport roczny/Overview'"),
          js('done(crumbs());'))
    check('back button shown after a step', js('done(hasBack());') is True)
    js("document.querySelector('.topbar .back').click(); done(true);")
    check('the back button steps back to Today',
          wait_for("crumbs() === 'Mervoline/Today' && !hasBack()"), js('done(crumbs());'))

    js("clickRow('Raport roczny'); setTimeout(() => { clickRow('My tasks'); done(true); }, 200);")
    wait_for("crumbs() === 'Mervoline/My tasks'")
    ctrl_bracket()
    check('Ctrl+[ steps back once', wait_for("crumbs() === 'Mervoline/Raport roczny/Overview'"),
          js('done(crumbs());'))

    # Ctrl+"[" typed in a code editor belongs to the editor.
    js("""const box = document.createElement('div'); box.className = 'cm-editor'; box.id = 'ed';
          const area = document.createElement('textarea'); box.appendChild(area);
          document.querySelector('.view-area').appendChild(box); area.focus(); done(true);""")
    ctrl_bracket()
    check('Ctrl+[ inside a code editor does not step back',
          js("done(crumbs());") == 'Mervoline/Raport roczny/Overview', js('done(crumbs());'))
    js("document.getElementById('ed').remove(); document.activeElement.blur(); done(true);")

    # A swipe of -150 px in one gesture steps back once, not twice.
    js("""clickRow('History'); setTimeout(() => {
            const wheel = (dx) => window.dispatchEvent(new WheelEvent('wheel', {deltaX: dx, deltaY: 0}));
            wheel(-50); wheel(-50); wheel(-50); wheel(-50); wheel(-50); done(true); }, 200);""")
    check('a swipe steps back once', wait_for("crumbs() === 'Mervoline/Raport roczny/Overview'"),
          js('done(crumbs());'))
    time.sleep(0.3)
    check('the rest of the gesture does not step again',
          js('done(crumbs());') == 'Mervoline/Raport roczny/Overview', js('done(crumbs());'))

    # Changes on the disk reach the page as files-changed and refresh the
    # side bar each time: a new project, its status, then its removal.
    js("""window.__mvlSeen = 0; const deliver = window.__mvlEmit;
          window.__mvlEmit = (name, payload, target) => {
            if (name === 'files-changed') window.__mvlSeen += 1;
            if (deliver) deliver(name, payload, target); };
          done(true);""")
    project = os.path.join(ROOT, 'Nowy projekt testowy')
    os.makedirs(project)
    with open(os.path.join(project, '_project.md'), 'w') as f:
        f.write('---\ntitle: Nowy\nstatus: active\n---\n# Nowy\n')
    check('a new project appears after files-changed',
          wait_for("rows().some(r => r.textContent.startsWith('Nowy projekt testowy'))", 15))
    time.sleep(1.1)
    with open(os.path.join(project, '_project.md'), 'w') as f:
        f.write('---\ntitle: Nowy\nstatus: archived\n---\n# Nowy\n')
    check('its archiving moves it out of the project list',
          wait_for("!rows().some(r => r.textContent.startsWith('Nowy projekt testowy'))"
                   " && rows().some(r => /Archive\\s*2$/.test(r.textContent.trim()))", 15),
          js("done(rows().map(r => r.textContent).join('|'));"))
    os.remove(os.path.join(project, '_project.md'))
    os.rmdir(project)
    check('its removal leaves one archived project',
          wait_for("rows().some(r => /Archive\\s*1$/.test(r.textContent.trim()))", 15),
          js("done(rows().map(r => r.textContent).join('|'));"))
    seen = js('done(window.__mvlSeen);')
    check('three files-changed events', isinstance(seen, int) and seen >= 3, seen)

    # A sync conflict copy is listed under the project's Files as a conflict
    # beside its file, not as a draft, and compares with the local file.
    notes = os.path.join(ROOT, 'Raport roczny', 'notes')
    with open(os.path.join(notes, 'pomysly.conflict-0123abcd.md'), 'w') as f:
        f.write('---\nstatus: draft\n---\nPomysł z portalu\n')
    js("clickRow('Files'); done(true);")
    conflict_rows = ("[...document.querySelectorAll('.pv-files .card')].filter(c => "
                     "c.querySelector('.group-head').textContent.startsWith('Sync conflicts'))")
    check('the copy is listed as a sync conflict',
          wait_for(conflict_rows + ".length === 1 && " + conflict_rows +
                   "[0].textContent.includes(\"the portal's version of notes/pomysly.md\")", 15),
          js("done(document.querySelector('.pv-files') ? "
             "document.querySelector('.pv-files').textContent : '');"))
    js(conflict_rows + "[0].querySelector('button').click(); done(true);")
    check('Compare shows the portal version against the local file',
          wait_for(conflict_rows + "[0].querySelector('.diff-lines .dl-del') !== null"
                   " && " + conflict_rows + "[0].textContent.includes('Pomysł z portalu')", 15),
          js("done(" + conflict_rows + "[0].textContent);"))
    os.remove(os.path.join(notes, 'pomysly.conflict-0123abcd.md'))
    js("clickRow('Overview'); done(true);")
    wait_for("crumbs() === 'Mervoline/Raport roczny/Overview'")

    # A link click goes to the system's opener; the dashboard stays.
    js("""const a = document.createElement('a'); a.href = 'https://example.invalid/report';
          a.textContent = 'report'; a.id = 'link';
          document.querySelector('.view-area').appendChild(a); done(true);""")
    link = session.at('POST', '/element', {'using': 'css selector', 'value': '#link'})
    element = next(iter(link.values()), None) if isinstance(link, dict) else None
    if element is None or 'error' in link:
        print('link lookup:', link)
    clicked = session.at('POST', '/element/%s/click' % element, {})
    if clicked is not None:
        print('link click:', clicked)
    opened = ''
    for _ in range(40):
        if os.path.exists(OPENED):
            opened = open(OPENED).read()
            if opened:
                break
        time.sleep(0.1)
    check('a link click reaches the opener', 'https://example.invalid/report' in opened, opened)
    check('the dashboard does not navigate', session.at('GET', '/url') == DASHBOARD,
          session.at('GET', '/url'))
    check('the view is kept', js('done(crumbs());') == 'Mervoline/Raport roczny/Overview',
          js('done(crumbs());'))

    # The language switch: the texts follow.
    before = js("done(document.querySelector('.side').textContent);")
    session.reload("localStorage.setItem('mvl.locale', 'pl');")
    check('switching to Polish changes the texts',
          wait_for("rows().some(r => r.textContent.startsWith('Moje zadania'))", 10)
          and 'My tasks' in (before or ''), before)
    check('the view survives the reload', js('done(crumbs());') == 'Mervoline/Raport roczny/Przegląd',
          js('done(crumbs());'))
    session.reload("localStorage.setItem('mvl.locale', 'en');")
    check('and back to English', wait_for("rows().some(r => r.textContent.startsWith('My tasks'))", 10))

    # A ninth pin: nine stored pins, the first opened and unpinned leaves
    # eight; pinning it again is refused with the limit's text.
    pins = ['Raport roczny/notes/pomysly.md'] + ['Raport roczny/notes/n%d.md' % i for i in range(8)]
    fresh_page('en', {'mvl.pinned:' + ROOT: json.dumps(pins), 'mvl.ctxOpen': '1'})
    pinned_rows = "document.querySelectorAll('.ctx .ctx-pin-row, .ctx .ctx-row.dead').length"
    check('the panel lists the nine pins', wait_for(pinned_rows + " === 9", 15), js("done(%s);" % pinned_rows))
    js("document.querySelector('.ctx .ctx-pin-row').click(); done(true);")
    wait_for("document.querySelector('.ctx-pin-file')", 15)
    js("document.querySelector('.ctx-pin-file').click(); done(true);")
    check('unpinning leaves eight', wait_for(pinned_rows + " === 8", 15), js("done(%s);" % pinned_rows))
    js("document.querySelector('.ctx-pin-file').click(); done(true);")
    check('the ninth pin is refused with its text',
          wait_for("(document.querySelector('.ctx-msg') || {}).textContent === "
                   "'You can pin at most 8 files'"),
          js("done((document.querySelector('.ctx-msg') || {}).textContent);"))
    stored = js("done(localStorage.getItem(%s));" % json.dumps('mvl.pinned:' + ROOT))
    check('the eight pins are untouched', json.loads(stored or '[]') == pins[1:], stored)
    check('dead pins are marked', js("done(document.querySelectorAll('.ctx-row.dead').length);") == 8,
          js("done(document.querySelectorAll('.ctx-row.dead').length);"))
    # The create dialog: Escape closes it; a name and Enter make the project
    # and open its view.
    def type_keys(*values):
        steps = []
        for value in values:
            steps += [{'type': 'keyDown', 'value': value}, {'type': 'keyUp', 'value': value}]
        session.at('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': steps}]})
        session.at('DELETE', '/actions')

    open_create = "rows().find(r => r.textContent.trim() === 'New project').click(); done(true);"
    focused = "document.activeElement === document.querySelector('.create-dialog input')"
    js(open_create)
    check('the create dialog opens with its name field focused', wait_for(focused))
    type_keys('\ue00c')
    check('Escape closes it', wait_for("!document.querySelector('.create-dialog')"))
    js(open_create)
    wait_for(focused)
    type_keys(*'  Kampania jesienna ', '\ue007')
    check('Enter creates the project and opens it',
          wait_for("crumbs() === 'Mervoline/Kampania jesienna/Overview'", 15), js('done(crumbs());'))
    check('its files are on the disk with the trimmed name',
          os.path.isfile(os.path.join(ROOT, 'Kampania jesienna', '_project.md')))

    # The project's actions menu closes on Escape and gives the focus back
    # (the view shows its menu once the project's details are read).
    wait_for("document.querySelector('.pv-menu .btn')", 15)
    js("document.querySelector('.pv-menu .btn').click(); done(true);")
    check('the actions menu opens', wait_for("document.querySelector('.pv-menu [role=menu]')", 5))
    type_keys('\ue00c')
    check('Escape closes the actions menu, its button focused',
          wait_for("!document.querySelector('.pv-menu [role=menu]') && "
                   "document.activeElement === document.querySelector('.pv-menu .btn')", 5))

    # A failed read says what failed, never "nothing to do", and its retry
    # reads again: My tasks, the Inbox's notes, a project.
    text = lambda css: js("done((document.querySelector(%s) || {}).textContent || '');" % json.dumps(css))
    js("failCommands(['all_tasks']); clickRow('My tasks'); done(true);")
    check('a failed read of My tasks says so',
          wait_for("failed() && failed().textContent.startsWith('Could not load your tasks.')"
                   " && failed().textContent.includes('The file could not be read: Input/output error')"
                   " && !document.querySelector('.tasks-view .empty-state')", 10), text('.tasks-view'))
    js("failCommands([]); document.querySelector('.load-failed-retry').click(); done(true);")
    check('its retry shows the tasks',
          wait_for("!failed() && document.querySelectorAll('.task-row').length > 0", 10), text('.tasks-view'))
    js("failCommands(['list_inbox']); clickRow('Inbox'); done(true);")
    check('a failed read of the notes is no "All clear"',
          wait_for("document.querySelector('#ib-notes .load-failed')"
                   " && !document.querySelector('.ib-count').textContent.includes('All clear')", 10),
          text('.inbox-view'))
    js("failCommands([]); document.querySelector('#ib-notes .load-failed-retry').click(); done(true);")
    check('its retry lists the notes',
          wait_for("!document.querySelector('#ib-notes .load-failed') && document.querySelector('#ib-notes .card')", 10),
          text('#ib-notes'))
    check('signed out, the Inbox asks no decision requests and shows no expired session',
          not js("done(!!document.querySelector('#ib-decisions'));"), text('#ib-decisions'))
    js("failCommands(['project_detail']); clickRow('Raport roczny'); done(true);")
    check('a failed read of a project does not stay on loading',
          wait_for("failed() && failed().textContent.startsWith('Could not load the project.')", 10), text('.view-area'))
    js("failCommands([]); document.querySelector('.load-failed-retry').click(); done(true);")
    check('its retry shows the project', wait_for("!failed() && document.querySelector('.pv-head')", 10),
          text('.view-area'))
    # The events read them again; the failures are checked once every failing
    # read has its answer, so that no late failure lands after the retries.
    js("failCommands(['background_overview', 'kwel_status', 'analyze_workspace']); window.__readAgain = 0;"
       " document.addEventListener('mervoline:call', (e) => { try { const cmd = JSON.parse(e.detail).message.cmd;"
       " if (window.__readAgain > 0 && cmd === 'background_overview') window.__readAgain += 1; } catch (x) {} });"
       " go({kind: 'today'}); setTimeout(() => { window.__readAgain = 1;"
       " window.__mvlEmit('background-changed', null); window.__mvlEmit('files-changed', null); }, 300); done(true);")
    check("Today's background, Kwel's state and the file checks, read again, say they failed",
          wait_for("window.__readAgain > 1 && window.__mvlFailing.ids.size === 0"
                   " && document.querySelectorAll('.today .load-failed').length === 3"
                   " && document.querySelector('.side .acct-bg-failed')", 10), text('.today'))
    # A read that an event started after that check still fails: its answer
    # comes before the retries, so that none lands after them.
    js("failCommands([]); done(true);")
    wait_for("window.__mvlFailing.ids.size === 0", 10)
    js("document.querySelectorAll('.load-failed-retry, .acct-bg-failed button').forEach((b) => b.click());"
       " done(true);")
    check('their retries read them again',
          wait_for("!document.querySelector('.load-failed, .acct-bg-failed')", 10), text('.today'))

    # A file that is gone says so and offers nothing that needs the file.
    js("go({kind: 'file', path: %s}); done(true);" % json.dumps(os.path.join(ROOT, 'Raport roczny', 'notes', 'nie-ma.md')))
    check('a gone file says so',
          wait_for("(document.querySelector('.fv-unreadable') || {}).textContent === "
                   "'This file no longer exists.It was moved or deleted. Its earlier versions, if it had any, are "
                   "listed below.Check again'", 10), text('.fv'))
    check('and offers no edit, chat, export or delete',
          js("done([...document.querySelectorAll('.fv-actions .btn')].length);") == 0,
          js("done([...document.querySelectorAll('.fv-actions .btn')].map(b => b.textContent + b.title));"))

    # A sign-in elsewhere shows in the side bar at once.
    js("""document.addEventListener('mervoline:reply', (e) => {
          if (e.__stub) return;
          const answer = JSON.parse(e.detail);
          if (!window.__asked || !window.__asked.has(answer.id)) return;
          e.stopImmediatePropagation();
          const stub = new CustomEvent('mervoline:reply', {detail: JSON.stringify({id: answer.id, ok: true,
            reply: JSON.stringify({ok: {id: 1, email: 'ewa@example.org', name: 'Ewa Lis', team_id: 0, teams: []}})})});
          stub.__stub = true; document.dispatchEvent(stub);
        }, true);
        window.__asked = new Set();
        document.addEventListener('mervoline:call', (e) => {
          const call = JSON.parse(e.detail); if (call.message.cmd === 'get_identity') window.__asked.add(call.id);
        });
        window.__mvlEmit('auth-changed', null); done(true);""")
    check('the side bar shows the account after auth-changed',
          wait_for("document.querySelector('.acct-line').textContent.includes('Ewa Lis')", 5),
          js("done(document.querySelector('.acct-line').textContent);"))
finally:
    session.close()

print('%d failed' % len(check.failures) if check.failed else 'all dashboard page checks passed')
sys.exit(1 if check.failed else 0)
