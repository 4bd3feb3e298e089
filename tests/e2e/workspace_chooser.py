#!/usr/bin/env python3
"""Page test of a new user's first start in the program's own WebKitGTK view,
against the real back end, from an empty home folder. Run by
workspace_chooser.sh:

    workspace_chooser.py <mervoline executable> <scratch folder> [screenshot folder]

The folder dialog is answered by the program's test hook, one answer a
call: a cancel, a path that is no folder, then a folder of Markdown notes
that holds no project yet. The checks: the first start says on standard
error where things are; the welcome screen offers to choose a folder; a
cancel changes nothing; a path that is no folder is shown as an error in
the page; the chosen folder becomes the workspace (config.json) and the
dashboard reaches Today; the side bar says there is no project yet and
what makes one, in English and in Polish; SIGTERM ends the program with
exit code 0 after its shutdown line.
"""
import json
import os
import signal
import sys

from webkit_session import Checks, Session, read, wait_until

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop', 'config.json')
CHOSEN = os.path.join(HOME, 'Work', 'projects')
MISSING = os.path.join(HOME, 'nowhere')
LOG = os.path.join(SCRATCH, 'program.log')
PID = os.path.join(SCRATCH, 'program.pid')
CATALOGUES = os.path.join(os.path.dirname(os.path.realpath(__file__)), '..', '..', 'i18n')
check = Checks()

# A newcomer's folder: Markdown notes, no project (no _project.md) yet.
os.makedirs(os.path.join(CHOSEN, 'notes'))
with open(os.path.join(CHOSEN, 'ideas.md'), 'w') as f:
    f.write('# Ideas\n\nA first note.\n')
with open(os.path.join(CHOSEN, 'notes', 'meeting.md'), 'w') as f:
    f.write('---\ntitle: Meeting\n---\n\nNotes of the meeting.\n')


def nav_text(locale, key):
    with open(os.path.join(CATALOGUES, locale + '.json')) as f:
        return json.load(f)['nav'][key]

# The program, with its standard error in a file and its process id known
# (exec keeps it); the dialog answers: cancel, no folder, the projects.
wrapper = os.path.join(SCRATCH, 'mervoline-first-start')
with open(wrapper, 'w') as f:
    f.write("#!/bin/sh\necho $$ > '%s'\nMVL_TEST_FOLDER_DIALOG='\n%s\n%s' exec '%s' --test-hooks \"$@\" 2>>'%s'\n"
            % (PID, MISSING, CHOSEN, PROGRAM, LOG))
os.chmod(wrapper, 0o755)

HELPERS = """
const onboard = () => document.querySelector('.onboard-card');
const pick = () => document.querySelector('.onboard-card .btn-primary');
"""

session = Session(wrapper, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for


def wait_log(needle, seconds=15):
    return wait_until(lambda: os.path.exists(LOG) and needle in read(LOG), seconds)


def alive(pid):
    """The process runs (a zombie waiting for its parent does not)."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def stored():
    with open(CONFIG) as f:
        return json.load(f)


try:
    check('the first start says where things are', wait_log('[app] first start: where things are'),
          read(LOG) if os.path.exists(LOG) else '')
    log = read(LOG)
    for part in ('  configuration  ' + CONFIG, '  workspace      ' + os.path.join(HOME, 'Documents', 'mervoline-crewvault'),
                 '  index          ', '  file history   ', '  logs           ', '  autostart      on: '):
        check('the notice names ' + part.split()[0], part in log, log)

    check('the welcome screen offers to choose a folder', wait_for('pick()', 20),
          js("done(document.body.innerText);"))

    # A cancel, then a path that is no folder: one notice, the second's (a
    # failure of the first would show a notice of its own).
    js("pick().click(); done(true);")
    js("pick().click(); done(true);")
    shown = wait_for("[...document.querySelectorAll('.notice-text')].some(n => n.textContent.includes('To nie jest folder.'))", 10)
    notices = js("done([...document.querySelectorAll('.notice-text')].map(n => n.textContent));")
    check('a path that is no folder is shown as an error, a cancel as nothing',
          shown and len(notices or []) == 1, notices)
    check('and the welcome screen and the configuration stay', wait_for('pick()', 5) and
          stored()['workspace_root'] == os.path.join(HOME, 'Documents', 'mervoline-crewvault'), stored())

    js("pick().click(); done(true);")
    check('the chosen folder reaches Today', wait_for("document.querySelector('.today-now')", 20),
          js("done(document.body.innerText.slice(0, 400));"))
    check('the chosen folder is the workspace', stored()['workspace_root'] == CHOSEN, stored())

    # The side bar of a workspace without projects says what makes one.
    for locale in ('en', 'pl'):
        session.fresh_page({'mvl.locale': locale}, ready="document.querySelector('#nav-no-projects')", seconds=20)
        shown = js("done((document.querySelector('#nav-no-projects') || {innerText: ''}).innerText);") or ''
        check('the side bar says there is no project yet, and what makes one (%s)' % locale,
              nav_text(locale, 'noProjects') in shown and nav_text(locale, 'noProjectsHint') in shown, shown)
        session.shoot(SHOTS, 'sidebar-no-projects', locale)

    with open(PID) as f:
        pid = int(f.read().strip())
    os.kill(pid, signal.SIGTERM)
    check('SIGTERM runs the shutdown', wait_log('[app] shutdown: 0 agent(s) stopped'), read(LOG)[-2000:])
    gone = wait_until(lambda: not alive(pid), 15)
    check('and the program ends', gone)
finally:
    session.close()

sys.exit(1 if check.failed else 0)
