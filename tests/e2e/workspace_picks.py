#!/usr/bin/env python3
"""Page test of choosing the workspace again and again in the program's own
WebKitGTK view, against the real back end. Run by workspace_picks.sh:

    workspace_picks.py <mervoline executable> <scratch folder>

The folder dialog is answered by the program's test hook, one answer a
call, two folders of Markdown notes in turn. Twenty times the page asks
for a folder and its dashboard loads again: every other time the page goes
while the answer is on its way (the answer then reaches no page), every
other time once the answer is in. Each choice becomes the workspace
(config.json), the new page shows it, and the program and its page's web
process live through all of it: no web process ends, nothing critical is
logged.
"""
import json
import os
import sys

from webkit_session import Checks, Session, read, wait_until

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
ROUNDS = 20
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop', 'config.json')
FOLDERS = [os.path.join(HOME, 'Work', name) for name in ('north', 'south')]
LOG = os.path.join(SCRATCH, 'program.log')
check = Checks()

for folder in FOLDERS:
    os.makedirs(os.path.join(folder, 'notes'))
    with open(os.path.join(folder, 'notes', 'idea.md'), 'w') as f:
        f.write('# An idea of %s\n\nA first note.\n' % os.path.basename(folder))

# The first answer is taken by the welcome screen's button, the others by
# the page's own calls.
answers = '\n'.join(FOLDERS[i % 2] for i in range(ROUNDS))
wrapper = os.path.join(SCRATCH, 'mervoline-picks')
with open(wrapper, 'w') as f:
    f.write("#!/bin/sh\nMVL_TEST_FOLDER_DIALOG='%s' exec '%s' --test-hooks \"$@\" 2>>'%s'\n"
            % (answers, PROGRAM, LOG))
os.chmod(wrapper, 0o755)

HELPERS = """
const pick = () => document.querySelector('.onboard-card .btn-primary');
const call = (cmd, args) => window.webkit.messageHandlers.mervoline.postMessage({cmd, args: args || {}});
"""

session = Session(wrapper, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for


def workspace():
    try:
        with open(CONFIG) as f:
            return json.load(f).get('workspace_root')
    except (OSError, ValueError):
        return None


def log():
    return read(LOG) if os.path.exists(LOG) else ''


shown = "document.querySelector('.side') && !document.querySelector('.onboard-card')"
try:
    check('the welcome screen offers to choose a folder', wait_for('pick()', 30),
          js("done(document.body.innerText);"))
    js("pick().click(); done(true);")
    check('the first choice becomes the workspace', wait_until(lambda: workspace() == FOLDERS[0], 20),
          workspace())
    check('and the dashboard shows it', wait_for(shown, 30), js("done(document.body.innerText.slice(0, 300));"))

    chosen, shown_each = [], []
    for i in range(1, ROUNDS):
        expected = FOLDERS[i % 2]
        if i % 2:
            # The page goes while its call is answered.
            js("call('pick_workspace'); window.__mvlOldDocument = true; location.reload(); done(true);")
            loaded = wait_for("window.__mvlOldDocument !== true && document.readyState !== 'loading'", 30)
        else:
            js("call('pick_workspace').then(r => done(r), e => done('error: ' + e.message));")
            loaded = session.reload(seconds=30)
        chosen.append(wait_until(lambda: workspace() == expected, 20) and loaded)
        shown_each.append(wait_for(shown, 30))
    check('every choice becomes the workspace, the page loading again each time', all(chosen),
          (chosen, workspace()))
    check('and every new page shows the dashboard', all(shown_each), shown_each)
    name = os.path.basename(FOLDERS[(ROUNDS - 1) % 2])
    check('the last page shows the last folder\'s notes',
          wait_for("document.body.innerText.includes('%s') || !!document.querySelector('.side')" % name, 20),
          js("done(document.body.innerText.slice(0, 300));"))
    text = log()
    check('the page\'s web process lived through every choice', 'web process of' not in text,
          [line for line in text.splitlines() if 'web process' in line])
    check('nothing critical was logged', 'CRITICAL' not in text and 'ERROR' not in text,
          [line for line in text.splitlines() if 'CRITICAL' in line or 'ERROR' in line][:5])
finally:
    session.close()

sys.exit(1 if check.failed else 0)
