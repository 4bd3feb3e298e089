#!/usr/bin/env python3
"""Page tests of the dashboard's project, file and editor views in the
program's own WebKitGTK view, against the real back end on the fixture
workspace. Run by dashboard_views.sh:

    dashboard_views.py <mervoline executable> <scratch folder>

The checks: board drag and drop with the pointer and the keyboard (a drop
on its own place sends nothing, a drop into an empty column lands at index
0, a second drop while one is sent is ignored, the move is on the disk);
60 files without a task show 2 rows and "58 more"; a STATUS.md link prefers
deliverables/ over notes/; the oldest version shows all its lines added and
a file over 2,000 lines shows the too-big state; an .htm preview holding a
script does not run it; saving after the file changed on disk asks first,
and declining leaves the file as it is; the capture dialog sends the trimmed
text and no link and closes 800 ms after success, the note coming first in
the Inbox; a note filed as a task and undone leaves the board and the note
as they were on the disk. Observations: entries differing only in case
and numbers form one topic, a topic without a workspace project offers no
blocker, and a blocker added and undone leaves _project.md as it was. The
facts review: j/k/z/r/u call the review commands in order, "a" typed in a
text field does nothing, after keeping all "u" undoes the batch, and a fact
decided before the Inbox opened is hidden. The rest of the Inbox: a digest
journal entry decided in the view stays with its Undo and is hidden once
the Inbox opens again; the journal proposal editor sends the non-empty,
trimmed topics and its Undo removes the resolved row; a returned fact kept
private and undone is back in the team knowledge under its former name;
a colleague's note is marked read and commented on.
"""
import json
import os
import sys
import time

from fixture_state import (JOURNAL, MEMORY_SESSION, NEWS_FILE, PROPOSAL_ID, RETURNED_FACT, write_digest_proposal,
                           write_inbox_state)
from webkit_session import Checks, Session

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
ROOT = os.path.join(SCRATCH, 'home', 'Documents', 'mervoline-crewvault')
REPORT = os.path.join(ROOT, 'Raport roczny')
check = Checks()

HELPERS = """
const ROOT = %s;
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
const cards = () => [...document.querySelectorAll('.kboard .ktask:not(.ktask--overlay)')];
const card = (text) => cards().find(c => c.dataset.text === text);
const column = (title) => document.querySelector('.kcol[data-title="' + title + '"]');
const texts = (sel) => [...document.querySelectorAll(sel)].map(e => e.textContent);
""" % json.dumps(ROOT)

# Every command the page sends, counted by name, and a way to hold back the
# replies to one command (the page then waits for them).
SPY = """
if (!window.__spy) {
  window.__spy = {calls: [], hold: null, holdCmd: 'move_task', held: [], cmds: new Map()};
  document.addEventListener('mervoline:call', (e) => {
    try {
      const call = JSON.parse(e.detail);
      window.__spy.calls.push(call.message.cmd);
      window.__spy.cmds.set(call.id, call.message.cmd);
    } catch (x) {}
  });
  window.addEventListener('mervoline:reply', (e) => {
    const spy = window.__spy;
    if (spy.hold === null || e.__released) return;
    // Only replies to the held command wait: the page's other calls (index
    // status, listings) answer as usual.
    let id = null;
    try { id = JSON.parse(e.detail).id; } catch (x) { return; }
    if (spy.cmds.get(id) !== spy.holdCmd) return;
    spy.hold -= 1;
    if (spy.hold >= 0) { e.stopImmediatePropagation(); spy.held.push(e.detail); }
    if (spy.hold <= 0) spy.hold = null;
  }, true);
}
window.__spy.calls = [];
done(true);
"""
RELEASE = """
const spy = window.__spy; const held = spy.held; spy.held = []; spy.hold = null;
for (const detail of held) { const e = new CustomEvent('mervoline:reply', {detail}); e.__released = true;
                             document.dispatchEvent(e); }
done(held.length);
"""


def tasks_md():
    with open(os.path.join(REPORT, 'TASKS.md')) as f:
        return f.read()


def element(selector_js):
    """A WebDriver element reference for the first element the script returns."""
    found = js('done(%s);' % selector_js)
    return found if isinstance(found, dict) else None


def drag(source, target, dy=0, back=False):
    """A pointer drag from the centre of `source` to the centre of `target`
    (both element references), in small steps; `back` ends on the source."""
    js("document.querySelector('.kboard').scrollIntoView({block: 'center'}); done(true);")
    steps = [{'type': 'pointerMove', 'origin': source, 'x': 0, 'y': 0},
             {'type': 'pointerDown', 'button': 0}]
    for i in range(1, 6):
        steps.append({'type': 'pointerMove', 'origin': 'pointer', 'x': 0, 'y': 4, 'duration': 20})
    if back:
        steps.append({'type': 'pointerMove', 'origin': source, 'x': 0, 'y': 0, 'duration': 50})
    else:
        steps.append({'type': 'pointerMove', 'origin': target, 'x': 0, 'y': dy, 'duration': 100})
        steps.append({'type': 'pointerMove', 'origin': target, 'x': 0, 'y': dy + 1, 'duration': 20})
    steps.append({'type': 'pointerUp', 'button': 0})
    answer = session.at('POST', '/actions', {'actions': [{'type': 'pointer', 'id': 'mouse',
                                                 'parameters': {'pointerType': 'mouse'}, 'actions': steps}]})
    if answer is not None:
        print('pointer actions:', answer, source)
    session.at('DELETE', '/actions')
    time.sleep(0.4)


def keys(*values):
    steps = []
    for value in values:
        steps += [{'type': 'keyDown', 'value': value}, {'type': 'keyUp', 'value': value}]
    session.at('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': steps}]})
    session.at('DELETE', '/actions')
    time.sleep(0.3)


def calls(name):
    return js("done(window.__spy.calls.filter(c => c === %s).length);" % json.dumps(name))


def wait_question(seconds=6.0):
    """The text of the question the page asks in its own dialog, or None."""
    if not wait_for("document.querySelector('.notice-question .notice-message')", seconds):
        return None
    return js("done(document.querySelector('.notice-question .notice-message').textContent);")


def answer_question(yes):
    js("document.querySelector('.notice-question %s').click(); done(true);" % ('.notice-yes' if yes else '.notice-no'))
    wait_for("!document.querySelector('.notice-question')")


PROPOSAL = write_digest_proposal(ROOT)
FACT = write_inbox_state(ROOT)
session = Session(PROGRAM, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for

try:
    check('dashboard shows the fixture projects', session.fresh_page({'mvl.locale': 'en', 'mvl.ctxOpen': '0'}))

    # The board of the fixture project.
    js("go({kind: 'project', path: ROOT + '/Raport roczny/_project.md'}); done(true);")
    check('the project board shows', wait_for("cards().length === 5", 10), js("done(cards().length);"))
    js(SPY)
    before = tasks_md()
    first = element("card('wybrać zdjęcia do rozdziału o wolontariuszach')")
    drag(first, first, back=True)
    check('a drop on its own place sends nothing', calls('move_task') == 0 and tasks_md() == before,
          calls('move_task'))

    # Into the empty column: index 0, on the disk after the drop.
    source = element("card('zebrać dane finansowe od księgowości `@ola`') || card('zebrać dane finansowe od księgowości')")
    if source is None:
        source = element("cards()[0]")
    empty = element("column('Do review')")
    moved_text = js("done(cards()[0].dataset.text);")
    drag(source, empty)
    check('a drop into an empty column sends one move', wait_for("window.__spy.calls.includes('move_task')"),
          js("done(window.__spy.calls);"))
    check('the move is on the disk at index 0 of the empty column',
          wait_for("column('Do review').querySelectorAll('.ktask').length === 1", 10)
          and '## Do review\n- [ ] ' + moved_text.split(' `')[0] in tasks_md(), tasks_md())

    # A second drop while the first move is being sent is ignored.
    js(SPY)
    js("window.__spy.hold = 1; done(true);")
    a = element("column('Do zrobienia').querySelector('.ktask')")
    done_col = element("column('Zrobione')")
    drag(a, done_col)
    wait_for("window.__spy.held.length === 1")
    b = element("column('W toku').querySelector('.ktask')")
    drag(b, done_col)
    sent = calls('move_task')
    released = js(RELEASE)
    check('a second drop while one is sent is ignored', sent == 1 and released == 1, (sent, released))
    time.sleep(0.8)
    board = tasks_md()
    check('only the first move reached the disk',
          board.split('## W toku')[1].split('##')[0].count('- [') == 1, board)
    check('a move into Done keeps the final line feed', board.endswith('\n'), repr(board[-40:]))

    # The keyboard: pick up, one column to the right, drop.
    js(SPY)
    js("column('W toku').querySelector('.ktask').focus(); done(true);")
    keys(' ', '\ue014', ' ')
    check('a keyboard move sends one move',
          wait_for("window.__spy.calls.filter(c => c === 'move_task').length === 1"),
          js("done(window.__spy.calls);"))
    check('the keyboard move is on the disk',
          wait_for("column('W toku').querySelectorAll('.ktask').length === 0", 10),
          tasks_md())

    # Sixty files without a task and a STATUS.md link to plan.
    project = os.path.join(ROOT, 'Orphans')
    os.makedirs(os.path.join(project, 'notes'))
    os.makedirs(os.path.join(project, 'deliverables'))
    with open(os.path.join(project, '_project.md'), 'w') as f:
        f.write('---\ntitle: Orphans\nstatus: active\n---\n# Orphans\n')
    with open(os.path.join(project, 'STATUS.md'), 'w') as f:
        f.write('# Status\n\n## What changed\n- see [[plan]] and [[plan|the plan]]\n')
    for group in ('notes', 'deliverables'):
        with open(os.path.join(project, group, 'plan.md'), 'w') as f:
            f.write('# Plan\n')
    # Files without a task are those of the project folder and deliverables/.
    for i in range(59):
        with open(os.path.join(project, 'n%02d.md' % i), 'w') as f:
            f.write('# Note %d\n' % i)
    js("go({kind: 'project', path: ROOT + '/Orphans/_project.md'}); done(true);")
    check('60 orphans show 2 rows and 58 more',
          wait_for("document.querySelectorAll('.pv-orphan').length === 2 && "
                   "texts('.pv-orphans .link').some(t => t === '58 more')", 10),
          js("done([document.querySelectorAll('.pv-orphan').length, texts('.pv-orphans button.link')]);"))
    links = js("done([...document.querySelectorAll('.pv-status a.wikilink')].map(a => a.dataset.path));")
    check('a STATUS.md link prefers deliverables over notes',
          isinstance(links, list) and len(links) == 2
          and all(link.endswith('/Orphans/deliverables/plan.md') for link in links), links)

    # Versions: the oldest shows all lines added; over 2,000 lines: too big.
    # The second version is written once the first is in the history (the
    # watcher takes its time under load), then the view is opened again.
    doc = os.path.join(REPORT, 'notes', 'wersje.md')
    with open(doc, 'w') as f:
        f.write('# Wersje\n\npierwsza\n')
    js("go({kind: 'file', path: %s}); done(true);" % json.dumps(doc))
    wait_for("document.querySelectorAll('.fv-history .hist-row').length >= 1", 20)
    time.sleep(1.5)
    with open(doc, 'w') as f:
        f.write('# Wersje\n\npierwsza\ndruga\n')
    js("go({kind: 'today'}); done(true);")
    wait_for("!document.querySelector('.fv-history')", 10)
    js("go({kind: 'file', path: %s}); done(true);" % json.dumps(doc))
    has_history = wait_for("document.querySelectorAll('.fv-history .hist-row').length >= 2", 20)
    check('the file view lists versions', has_history, js("done(texts('.fv-history').join());"))
    if has_history:
        # A refresh of the workspace closes an open version; one that lands
        # right after the click is met by opening it again.
        oldest_all_added = False
        for _ in range(3):
            time.sleep(1.0)
            js("const rows = document.querySelectorAll('.fv-history .hist-row'); rows[rows.length - 1].click(); done(true);")
            oldest_all_added = wait_for(
                "document.querySelector('.diff-lines') && "
                "document.querySelectorAll('.diff-lines .dl-del, .diff-lines .dl-ctx').length === 0 && "
                "document.querySelectorAll('.diff-lines .dl-add').length >= 3", 5)
            if oldest_all_added:
                break
        check('the oldest version shows all its lines added', oldest_all_added, js("done(texts('.diff-lines div'));"))
    big = os.path.join(REPORT, 'notes', 'dlugi.md')
    with open(big, 'w') as f:
        f.write(''.join('wiersz %d\n' % i for i in range(2100)))
    time.sleep(1.5)
    with open(big, 'a') as f:
        f.write('koniec\n')
    js("go({kind: 'file', path: %s}); done(true);" % json.dumps(big))
    if wait_for("document.querySelectorAll('.fv-history .hist-row').length >= 1", 20):
        too_big = False
        for _ in range(3):
            time.sleep(1.0)
            js("document.querySelector('.fv-history .hist-row').click(); done(true);")
            too_big = wait_for("document.querySelector('.diff-too-big')", 5)
            if too_big:
                break
        check('a difference over 2,000 lines shows the too-big state', too_big, js("done(texts('.diff').join());"))
    else:
        check('the long file lists versions', False)

    # An .htm preview holding scripts: sandboxed, no script runs.
    js("""window.__ran = 0; window.addEventListener('message', () => { window.__ran += 1; });
          go({kind: 'file', path: ROOT + '/Raport roczny/deliverables/okladka.htm'}); done(true);""")
    check('an .htm file gets the sandboxed preview',
          wait_for("(document.querySelector('iframe.html-preview') || {}).getAttribute && "
                   "document.querySelector('iframe.html-preview').getAttribute('sandbox') === '' && "
                   "document.querySelector('iframe.html-preview').srcdoc.includes('Content-Security-Policy')", 10),
          js("done(document.querySelector('.fv-body').innerHTML.slice(0, 300));"))
    time.sleep(1.0)
    check('its scripts do not run', js("done(window.__ran);") == 0, js("done(window.__ran);"))
    check('and it is not rendered as Markdown', js("done(!document.querySelector('.fv-body .md-body'));") is True)

    # The editor: saving after a change on the disk asks first.
    target = os.path.join(REPORT, 'notes', 'pomysly.md')
    js("go({kind: 'edit', path: %s}); done(true);" % json.dumps(target))
    check('the editor opens', wait_for("document.querySelector('.ev .cm-content')", 15))
    js("document.querySelector('.cm-content').focus(); done(true);")
    keys('\ue010', *'dopisane')
    check('typing makes the view dirty', wait_for("!document.querySelector('.ev-save').disabled"))
    with open(target, 'w') as f:
        f.write('# Zmienione na dysku\n')
    js("setTimeout(() => document.querySelector('.ev-save').click(), 0); done(true);")
    question = wait_question()
    check('saving after a change on the disk asks before overwriting',
          question is not None and 'changed on disk' in question, question)
    answer_question(False)
    with open(target) as f:
        check('declining leaves the file unchanged', f.read() == '# Zmienione na dysku\n')
    check('the text stays unsaved', wait_for("!document.querySelector('.ev-save').disabled"))
    js("setTimeout(() => document.querySelector('.ev-save').click(), 0); done(true);")
    if wait_question():
        answer_question(True)
    written = ''
    for _ in range(50):
        with open(target) as f:
            written = f.read()
        if 'dopisane' in written:
            break
        time.sleep(0.1)
    check('accepting writes the editor text', 'dopisane' in written, written)
    # The Inbox: the capture dialog sends the trimmed text and no link, closes
    # 800 ms after success, and the note comes first; a note filed as a task
    # and undone is back on the disk and the board is as it was.
    inbox = os.path.join(ROOT, '_inbox')
    js("""localStorage.setItem('mvl.noteProject', 'Raport roczny');
          window.__msgs = [];
          document.addEventListener('mervoline:call', (e) => {
            try { window.__msgs.push(JSON.parse(e.detail).message); } catch (x) {} });
          go({kind: 'inbox'}); done(true);""")
    check('the inbox lists the fixture notes', wait_for("document.querySelectorAll('#ib-notes .ib-row').length === 2", 10),
          js("done(texts('#ib-notes .ib-row b'));"))
    js("document.querySelector('.tab-capture').click(); done(true);")
    check('the capture dialog opens with its text focused',
          wait_for("document.querySelector('.capture textarea') === document.activeElement", 5))
    keys(*'  Call the printer  ')
    js("""window.__closed = null; const sent = performance.now();
          const tick = setInterval(() => { if (!document.querySelector('.capture')) {
            window.__closed = performance.now() - sent; clearInterval(tick); } }, 20);
          document.querySelector('.capture-submit').click(); done(true);""")
    check('success shows in the dialog', wait_for("document.querySelector('.capture .ok')", 3))
    check('the dialog closes by itself', wait_for("window.__closed !== null", 5))
    closed_after = js("done(window.__closed);")
    check('it closes 800 ms after success', isinstance(closed_after, (int, float)) and 780 <= closed_after < 2000,
          closed_after)
    sent = js("done(window.__msgs.filter(m => m.cmd === 'capture_note').map(m => m.args));")
    check('capture_note gets the trimmed text and a null link',
          sent == [{'text': 'Call the printer', 'url': None}], sent)
    check('the new note is at the top of the list',
          wait_for("(document.querySelector('#ib-notes .ib-row b') || {}).textContent === 'Call the printer'", 5),
          js("done(texts('#ib-notes .ib-row b'));"))

    board_before = tasks_md()
    note_path = os.path.join(inbox, '1765800000000-newsletter-idea.md')
    with open(note_path) as f:
        note_before = f.read()
    js("""const row = [...document.querySelectorAll('#ib-notes .ib-row')].find(r => r.textContent.includes('Newsletter idea'));
          row.querySelector('.ib-to-task').click(); done(true);""")
    check('a note filed as a task stays as a filed row',
          wait_for("[...document.querySelectorAll('#ib-notes .ib-row.decided')].some(r => r.textContent.includes('Newsletter idea'))", 10))
    check('the task is on the board', 'Newsletter idea' in tasks_md(), tasks_md())
    check('the note left the inbox', not os.path.exists(note_path))
    js("document.querySelector('#ib-notes .ib-row.decided .ib-undo').click(); done(true);")
    check('undo brings the note row back',
          wait_for("!document.querySelector('#ib-notes .ib-row.decided') && [...document.querySelectorAll('#ib-notes .ib-row')]"
                   ".some(r => r.textContent.includes('Newsletter idea'))", 10))
    check('undo restores the board', tasks_md() == board_before, tasks_md())
    restored = open(note_path).read() if os.path.exists(note_path) else None
    check('undo restores the note', restored == note_before, restored)

    # Observations of the fixture's friction log.
    project_md = os.path.join(REPORT, '_project.md')
    with open(project_md) as f:
        project_before = f.read()
    js("go({kind: 'friction'}); done(true);")
    check('observations list the topics', wait_for("document.querySelectorAll('.fr-topic').length === 4", 10),
          js("done(texts('.fr-topic-head'));"))
    heads = js("done(texts('.fr-topic-head'));")
    check('one tool makes one topic; case and numbers are set aside',
          heads[:2] == ['pandoc timed out after 120 s3×', 'no access to the Hosting panel for 3 days2×'], heads)
    outside = js("""const topic = [...document.querySelectorAll('.fr-topic')].find(c => c.textContent.includes('board meeting'));
                    done([!!topic.querySelector('textarea'), !!topic.querySelector('.fr-append')]);""")
    check('a topic without a workspace project offers no blocker', outside == [False, False], outside)
    proposal = js("done(document.querySelector('.fr-topic textarea').value);")
    check('the blocker proposal is in Polish',
          proposal.startswith('pandoc timed out after 120 s — 3× w 2 sesjach, ostatnio '), proposal)
    # The topic appended to, by its key: other topics have append buttons of
    # their own, which must not be taken for this one's coming back.
    appended_key = js("""const topic = document.querySelector('.fr-topic .fr-append').closest('.fr-topic');
                         topic.querySelector('.fr-append').click(); done(topic.dataset.key);""")
    this_topic = "document.querySelector('.fr-topic[data-key=\"' + CSS.escape(%s) + '\"]')" % json.dumps(appended_key)
    check('append shows the receipt', wait_for(this_topic + ".querySelector('.pill-ok')", 10))
    with open(project_md) as f:
        appended = f.read()
    check('the blocker is in _project.md', proposal in appended, appended)
    js(this_topic + ".querySelector('.fr-undo').click(); done(true);")
    check('undo brings the proposal back', wait_for(this_topic + ".querySelector('.fr-append')", 10))
    with open(project_md) as f:
        check('undo restores _project.md', f.read() == project_before)

    # The facts review, from the keyboard.
    js("window.__msgs = []; go({kind: 'inbox', focus: 'facts'}); done(true);")
    check('the facts review lists four facts', wait_for("document.querySelectorAll('.fx-row').length === 4", 10),
          js("done(texts('.fx-row b'));"))
    keys_of = js("done([...document.querySelectorAll('.fx-row')].map(r => r.dataset.key.split(':').slice(1).join(':')));")
    focused = "done((document.querySelector('.fx-row.focused') || {dataset: {}}).dataset.key);"
    js("document.activeElement && document.activeElement.blur(); done(true);")
    keys('j')
    check('j moves to the next fact', js(focused) == PROPOSAL_ID + ':' + keys_of[1], js(focused))
    keys('k')
    check('k moves back', js(focused) == PROPOSAL_ID + ':' + keys_of[0], js(focused))
    js("""const field = document.createElement('input'); field.id = 'typing'; document.body.appendChild(field);
          field.focus(); done(true);""")
    keys('a')
    js("document.getElementById('typing').remove(); done(true);")
    check('"a" typed in a text field decides nothing',
          js("done(window.__msgs.filter(m => m.cmd === 'decide_session_fact').length);") == 0)
    keys('z')
    wait_for("document.querySelectorAll('.fx-row.decided').length === 1", 10)
    keys('r')
    wait_for("document.querySelectorAll('.fx-row.decided').length === 2", 10)
    keys('u')
    wait_for("document.querySelectorAll('.fx-row.decided').length === 1", 10)
    sent = js("done(window.__msgs.filter(m => /session_(fact|batch)/.test(m.cmd)).map(m => [m.cmd, m.args]));")
    check('z, r and u call the review commands in order', sent == [
        ['decide_session_fact', {'id': PROPOSAL_ID, 'key': keys_of[0], 'decision': 'keep'}],
        ['decide_session_fact', {'id': PROPOSAL_ID, 'key': keys_of[1], 'decision': 'reject'}],
        ['undo_session_fact', {'id': PROPOSAL_ID, 'key': keys_of[1]}]], sent)
    with open(PROPOSAL) as f:
        stored = json.load(f)['decisions']['facts']
    check('only the kept fact is decided on the disk',
          sorted(stored) == [keys_of[0]] and stored[keys_of[0]]['decision'] == 'keep', stored)
    js("window.__msgs = []; document.querySelector('.fx-keep-all').click(); done(true);")
    check('keep all shows its pill', wait_for("document.querySelector('.fx-bulk .pill-ok')", 10))
    keys('u')
    check('u after keep all undoes the batch',
          wait_for("document.querySelector('.fx-keep-all')", 10)
          and js("done(window.__msgs.map(m => m.cmd).filter(c => /_session_(facts|batch)$/.test(c)));")
          == ['keep_all_session_facts', 'undo_session_batch'],
          js("done(window.__msgs.map(m => m.cmd));"))
    js("go({kind: 'today'}); done(true);")
    time.sleep(0.5)
    js("go({kind: 'inbox', focus: 'facts'}); done(true);")
    check('a fact decided before the Inbox opened is hidden',
          wait_for("document.querySelectorAll('.fx-row').length === 3 && !document.querySelector('.fx-row.decided')", 10),
          js("done(texts('.fx-row b'));"))

    # The rest of the Inbox, opened afresh.
    js("window.__msgs = []; go({kind: 'today'}); done(true);")
    time.sleep(0.5)
    js("go({kind: 'inbox'}); done(true);")
    check('the work card shows the digest entry, the suggestion, the journal proposal and the file fix',
          wait_for("['.ib-journal', '.ib-suggestion', '.ib-proposal', '.ib-fix']"
                   ".every(s => document.querySelector('#ib-work ' + s))", 10),
          js("done(texts('#ib-work .ib-row b'));"))
    js("document.querySelector('#ib-work .ib-journal .ib-accept').click(); done(true);")
    check('a digest entry accepted in the view stays with its Undo',
          wait_for("document.querySelector('#ib-work .ib-journal .ib-undo')", 10))
    journal_md = os.path.join(ROOT, 'journal.md')
    journal_text = open(journal_md).read() if os.path.exists(journal_md) else ''
    check('the entry is in journal.md', JOURNAL in journal_text, journal_text)

    # The journal proposal editor: topics with an empty part and spaces.
    js("const f = document.querySelector('#ib-work .jp-topics'); f.focus(); f.select(); done(true);")
    keys(*' druk , , okładka ')
    js("document.querySelector('#ib-work .ib-proposal .ib-accept').click(); done(true);")
    check('the accepted proposal becomes a resolved row',
          wait_for("document.querySelector('#ib-work .ib-resolved .ib-undo') && !document.querySelector('#ib-work .ib-proposal')", 10))
    applied = js("done(window.__msgs.filter(m => m.cmd === 'apply_memory_proposal').map(m => m.args));")
    check('apply_memory_proposal gets the trimmed, non-empty topics',
          len(applied) == 1 and applied[0]['sessionId'] == MEMORY_SESSION
          and applied[0]['decision']['topics'] == ['druk', 'okładka'], applied)
    js("document.querySelector('#ib-work .ib-resolved .ib-undo').click(); done(true);")
    check('undo of the proposal removes the resolved row',
          wait_for("!document.querySelector('#ib-work .ib-resolved') && document.querySelector('#ib-work .ib-proposal')", 10))

    # Back to you: keep a returned fact private, then undo.
    fact_before = open(FACT).read()
    private = os.path.join(REPORT, '.mervoline', 'knowledge', os.path.basename(RETURNED_FACT))
    js("document.querySelector('#ib-returned .ib-keep-private').click(); done(true);")
    check('a kept-private row replaces the returned fact',
          wait_for("document.querySelector('#ib-returned .ib-kept') && !document.querySelector('#ib-returned .ib-returned-fact')", 10))
    check('the fact left the team knowledge for the private folder',
          not os.path.exists(FACT) and os.path.exists(private))
    js("document.querySelector('#ib-returned .ib-kept .ib-undo').click(); done(true);")
    check('undo removes the kept-private row', wait_for("!document.querySelector('#ib-returned .ib-kept')", 10))
    promoted = js("done(window.__msgs.filter(m => m.cmd === 'promote_fact').map(m => m.args));")
    base = os.path.basename(RETURNED_FACT)
    check('promote_fact gets the kept file and the former name',
          promoted == [{'project': 'Raport roczny', 'file': base, 'asName': base}], promoted)
    restored = open(FACT).read() if os.path.exists(FACT) else None
    def unstamped(text):
        return '\n'.join(l for l in (text or '').split('\n') if not l.startswith('shared_at:'))
    check('the fact is back in the team knowledge under its name, the private copy gone',
          restored is not None and unstamped(restored) == unstamped(fact_before) and not os.path.exists(private),
          restored)

    # Reopened: what was decided before is hidden, the rest stays.
    js("go({kind: 'today'}); done(true);")
    time.sleep(0.5)
    js("go({kind: 'inbox'}); done(true);")
    check('a digest entry decided before the Inbox opened is hidden',
          wait_for("document.querySelector('#ib-work .ib-suggestion') && !document.querySelector('#ib-work .ib-journal')", 10),
          js("done(texts('#ib-work .ib-row b'));"))
    check('the returned fact is offered again', wait_for("document.querySelector('#ib-returned .ib-returned-fact')", 10))

    # News need an account: with an identity on the disk the next refresh shows them.
    config = os.path.join(SCRATCH, 'home', '.config', 'io.mervoline.desktop')
    os.makedirs(config, exist_ok=True)
    identity = os.path.join(config, 'identity.json')
    with open(os.open(identity, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 'w') as f:
        json.dump({'id': 7, 'email': 'anna@example.org', 'name': 'Anna Kowalska', 'team_id': 0, 'teams': [],
                   'role': None, 'groups': []}, f, indent=2)
    js("window.__mvlEmit('memory-proposals-changed', null); done(true);")
    check('a colleague\'s note shows in the news', wait_for("document.querySelector('#ib-news .ib-news .ib-read')", 10),
          js("done(texts('#ib-news'));"))
    js("window.__msgs = []; document.querySelector('#ib-news .ib-read').click(); done(true);")
    check('marked read, it stays with its pill', wait_for("document.querySelector('#ib-news .ib-news .pill') && "
                                                          "!document.querySelector('#ib-news .ib-read')", 10))
    marked = js("done(window.__msgs.filter(m => m.cmd === 'mark_knowledge_read').map(m => m.args));")
    check('mark_knowledge_read gets the note', len(marked) == 1 and marked[0]['project'] == 'Badania darczyńców'
          and marked[0]['file'] == NEWS_FILE, marked)
    js("document.querySelector('#ib-news .ib-comment-open').click(); done(true);")
    wait_for("document.querySelector('#ib-news textarea') === document.activeElement", 5)
    keys(*'  Which survey was it?  ')
    js("document.querySelector('#ib-news .ib-send').click(); done(true);")
    check('the sent comment shows its pill', wait_for("[...document.querySelectorAll('#ib-news .pill-ok')].length === 1", 10))
    commented = js("done(window.__msgs.filter(m => m.cmd === 'add_comment').map(m => m.args));")
    check('add_comment gets the note, the trimmed text and the statement as anchor',
          len(commented) == 1 and commented[0]['text'] == 'Which survey was it?'
          and commented[0]['filePath'].endswith('/knowledge/' + NEWS_FILE)
          and commented[0]['anchor'] == 'Most donors answer the survey by phone, not online.', commented)
    # The context panel beside a file: its related knowledge and wiki links;
    # beside a folder its structure; beside a project its links.
    js("go({kind: 'file', path: ROOT + '/Raport roczny/STATUS.md'}); done(true);")
    js("document.querySelector('.ctx-open') && document.querySelector('.ctx-open').click(); done(true);")
    check("the file's context panel shows its related knowledge",
          wait_for("document.querySelector('.ctx .ctx-related') && "
                   "!document.querySelector('.ctx .ctx-related').textContent.includes('Loading')", 10),
          js("done(document.querySelector('.ctx') && document.querySelector('.ctx').textContent);"))
    check("the panel lists the file's wiki links",
          wait_for("texts('.ctx .ctx-wikilink').includes('notes/spotkanie-zarzadu')", 10),
          js("done(texts('.ctx .ctx-wikilink, .ctx .ctx-static'));"))
    js("go({kind: 'folder', path: ROOT + '/Raport roczny'}); done(true);")
    check("a folder's panel shows its structure",
          wait_for("document.querySelector('.ctx b') && document.querySelector('.ctx b').textContent === 'Folder'"
                   " && document.querySelector('.ctx').textContent.includes('Structure')", 10),
          js("done(document.querySelector('.ctx') && document.querySelector('.ctx').textContent);"))
    js("go({kind: 'project', path: ROOT + '/Raport roczny'}); done(true);")
    check("a project's panel shows its related head",
          wait_for("document.querySelector('.ctx b') && document.querySelector('.ctx b').textContent === 'Related'", 10),
          js("done(document.querySelector('.ctx') && document.querySelector('.ctx').textContent);"))
    js("localStorage.setItem('mvl.ctxOpen', '0'); done(true);")
finally:
    session.close()

print('%d failed' % len(check.failures) if check.failed else 'all dashboard view checks passed')
sys.exit(1 if check.failed else 0)
