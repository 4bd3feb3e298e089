#!/usr/bin/env python3
"""Page tests of the document editor's margin in the program's own WebKitGTK
view, against the real back end on the fixture workspace and a fake portal
on 127.0.0.1 whose judgement service answers the margin's questions. Run by
margin_pages.sh:

    margin_pages.py <mervoline executable> <scratch folder> [screenshot folder]

The fixture: a signed-in member of a team with background analysis on the
judgement service, a mirrored card of an enabled collection that says new
people get their laptop on the first day, and a document of the annual
report project whose second paragraph says the first week, whose third
names a task, whose fourth is an opinion and whose fifth states a fact and whose sixth differs from a note of the project. The checks: the portal is asked about the paragraphs; the
contradicting card's row comes first with its card, the paragraph's dot and
its wavy underline; "Add task" adds the task to the project's TASKS.md and
its Undo gives the file back as it was; sharing the fact writes it into
the project's knowledge and its Undo deletes it; fixing the paragraph with a
citation puts the card's link before its full stop in the editor and its
Undo takes it out; a paragraph that differs from a project note asks the
note's author in a comment anchored on it, and its Undo deletes the comment; keeping the paragraph as an exception resolves the row
and is remembered for the file; reporting the card as outdated sends the
paragraph to the collection's curator with the card and where it stands,
and keeps the card from raising the conflict again. With a screenshot
folder the margin is shot in English and Polish.
"""
import json
import os
import sys
import threading
import time

from webkit_session import Checks, PortalHandler, Session, read, serve_portal, sign_in, with_portal, write, write_config

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
PROJECT = os.path.join(ROOT, 'Raport roczny')
TASKS = os.path.join(PROJECT, 'TASKS.md')
DOC = os.path.join(PROJECT, 'notes', 'wdrozenie.md')
COLLECTION = os.path.join(ROOT, '.mervoline', 'knowledge', 'Fundacja', 'Procedury')
CARD_ID = 'K-5'
TASK = 'Book the meeting room for the Friday review'
TEXT = ('# Onboarding\n\n'
        'New people get their laptop in the first week of work, after the accounts are ready.\n\n'
        'TODO: book the meeting room for the Friday review.\n\n'
        'I think the welcome pack could be a lot more cheerful.\n\n'
        'The office opens at 8 o\'clock on weekdays.\n\n'
        'Lunch in the canteen is served at noon for everyone on the team.\n')
NOTE = os.path.join(PROJECT, 'knowledge', 'stolowka.md')
NOTE_ID = 'knowledge/stolowka.md'
check = Checks()

requests = []
reports = []
seen = []
lock = threading.Lock()


class Portal(PortalHandler):
    def do_GET(self):
        with lock:
            seen.append('GET ' + self.path)
        path = self.path.split('?')[0]
        if path == '/api/status':
            return self.answer(200, {'checks': {'db': 'ok'}, 'version': '9'})
        if path == '/api/v1/decisions':
            return self.answer(200, {'enabled': True, 'region': 'eu', 'dailyLimit': 200, 'usedToday': 12})
        return self.answer(404, {'error': 'not_found'})

    def do_POST(self):
        if self.path.split('?')[0] == '/api/v1/collections/7/feedback':
            with lock:
                reports.append({'auth': self.headers.get('Authorization', ''), 'body': self.json_body()})
            return self.answer(201, {'id': 41})
        if self.path.split('?')[0] != '/api/v1/decisions':
            return self.answer(404, {'error': 'not_found'})
        with lock:
            seen.append('POST ' + self.path)
        body = self.json_body()
        kind, text = body.get('kind'), body.get('input', {}).get('text', '')
        with lock:
            requests.append(body)
        if kind == 'sentence_kind':
            sort = 'task' if text.startswith('TODO') else 'opinion' if text.startswith('I think') else 'fact'
            return self.answer(200, {'kind': kind, 'result': {'kind': sort}, 'confidence': 0.9, 'decisionId': 'd-s'})
        if kind == 'paragraph_check':
            cards = [c['id'] for c in body['input'].get('cards', [])]
            relations = [{'id': CARD_ID, 'relation': 'contradicts', 'confidence': 0.92}] \
                if 'first week' in text and CARD_ID in cards else \
                [{'id': NOTE_ID, 'relation': 'contradicts', 'confidence': 0.9}] \
                if 'Lunch' in text and NOTE_ID in cards else []
            return self.answer(200, {'kind': kind, 'result': {'relations': relations}, 'confidence': 0.9,
                                     'decisionId': 'd-p'})
        return self.answer(400, {'error': 'invalid_input'})


portal, base = serve_portal(Portal)
write(os.path.join(COLLECTION, '.config'), json.dumps({'id': 7, 'name': 'Procedury', 'callbackId': 'cb7'}))
write(os.path.join(COLLECTION, CARD_ID + '.md'),
      '---\nid: K-5\ntype: procedure\nimportance: 0.80\nconfidence: 0.90\ngoverned: true\n'
      'updated: 2026-11-20T10:00:00Z\ncreated: 2026-11-01T10:00:00Z\napproved_by: Ewa Lis\n---\n\n'
      '# Laptop on the first day\n\nNew people get their laptop on the first day of work.\n')
write(DOC, TEXT)
write(NOTE, '---\nauthor: Jan Kowalski\ncaptured: 2026-12-01\n---\n\n# Canteen\n\n'
      'Lunch in the canteen is served at one o\'clock for the whole team.\n')
write_config(CONFIG, dashboard_url=base, workspace_root=ROOT, background_analysis='kwel',
             enabled_collection_ids=[7])
sign_in(CONFIG, identity={'id': 3, 'email': 'ala@fundacja.example', 'name': 'Ala Nowak', 'team_id': 5,
                          'teams': [{'id': 5, 'name': 'Fundacja', 'slug': 'fundacja'}], 'role': 'member',
                          'groups': []})
wrapper = with_portal(SCRATCH, PROGRAM, base)
TASKS_BEFORE = read(TASKS)

HELPERS = """
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
const row = (n) => document.querySelector('.mg-row[data-n="' + n + '"]');
const rowText = (n) => row(n) ? row(n).textContent : '';
const invoke = (cmd, args) => window.webkit.messageHandlers.mervoline.postMessage({cmd, args: args || {}})
  .then(r => JSON.stringify(r), e => 'rejected: ' + e);
const button = (scope, text) => [...(scope || document).querySelectorAll('button')]
  .find(b => b.textContent.trim() === text);
"""

session = Session(wrapper, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for


def open_editor(locale):
    ok = session.fresh_page({'mvl.locale': locale, 'mvl.ctxOpen': '0'})
    js("go({kind: 'edit', path: %s}); done(true);" % json.dumps(DOC))
    return ok and wait_for("document.querySelector('.ev .cm-content')", 15)


def doc_comments():
    reply = js("invoke('read_comments', {filePath: %s}).then(done);" % json.dumps(DOC))
    while isinstance(reply, str):
        reply = json.loads(reply)
    return reply.get('ok') if isinstance(reply, dict) else reply


def press(n, label, seconds=10):
    """Clicks the button `label` of row n once it is there and can be pressed
    (a row's buttons are off while one of its actions runs, and the row draws
    again as its result comes in); False when it never could be."""
    ready = "button(row(%d), %s) && !button(row(%d), %s).disabled" % (n, json.dumps(label), n, json.dumps(label))
    if not wait_for(ready, seconds):
        return False
    return js("const b = button(row(%d), %s); if (b && !b.disabled) b.click(); done(!!b && !b.disabled);"
              % (n, json.dumps(label))) is True


def rows():
    return js("done([...document.querySelectorAll('.mg-row')].map(r => r.dataset.n + ' ' + "
              "r.querySelector('.pill').textContent));")


try:
    check('the editor opens', open_editor('en'))
    check('the margin shows beside it', wait_for("document.querySelector('.ev-body.with-margin .mg')", 15),
          [js("invoke('kwel_status').then(done);"), seen])
    check('the contradicting card gives its paragraph a row', wait_for("rowText(2).includes('contradicts')", 30),
          rows())
    check('the judgement service was asked about the paragraphs',
          {r['kind'] for r in requests} == {'sentence_kind', 'paragraph_check'}, [r['kind'] for r in requests])
    check('no question carries a paragraph too short to assess',
          all(len(r['input']['text']) >= 12 for r in requests), requests)
    check('the task, the opinion and the fact get their rows',
          wait_for("rowText(3).includes('task') && rowText(4).includes('opinion') && rowText(5).includes('fact')", 30),
          [rows(), [r['kind'] for r in requests]])
    order = rows()
    check('the open contradiction comes first', isinstance(order, list) and order[:1] == ['2 contradicts'], order)
    check('its paragraph has a red dot and the wavy underline',
          wait_for("document.querySelector('.ev-source .mg-dot.crit') && "
                   "document.querySelector('#ev-p-2 .ev-wavy')", 5))
    check('the bar shows the margin chip with the day\'s count',
          js("done((document.querySelector('.ev-bar .pill-ok') || {}).textContent || '');") ==
          'Margin: Kwel · 12 checks today')

    # The conflict row opens on its card.
    js("row(2).querySelector('.mg-row-h').click(); done(true);")
    check('the open row shows the card and who approved it',
          wait_for("rowText(2).includes('Laptop on the first day') && rowText(2).includes('approved by Ewa Lis')", 5),
          js("done(rowText(2));"))
    check('and selects its paragraph in the preview', wait_for("document.querySelector('#ev-p-2.on')", 5))
    session.shoot(SHOTS, 'editor-margin', 'en')

    # Add the task, then undo it.
    js("row(3).querySelector('.mg-row-h').click(); done(true);")
    check('the task row offers to add it', wait_for("button(row(3), 'Add task')", 5), js("done(rowText(3));"))
    press(3, 'Add task')
    added = wait_for("rowText(3).includes('task added')", 10)
    board = read(TASKS)
    check('"Add task" puts the task into TASKS.md', added and '- [ ] ' + TASK + '\n' in board, board)
    check('its first open column', board.index(TASK) < board.index('## W toku'), board)
    check('the row says where', 'Added to TASKS.md, line' in js("done(rowText(3));"), js("done(rowText(3));"))
    press(3, 'Undo')
    check('Undo offers the action again', wait_for("button(row(3), 'Add task')", 10), js("done(rowText(3));"))
    check('and TASKS.md is as it was', read(TASKS) == TASKS_BEFORE, read(TASKS))

    # Sharing a fact writes it into the project's knowledge; Undo deletes it.
    js("row(5).querySelector('.mg-row-h').click(); done(true);")
    check('the fact row offers to share it', wait_for("button(row(5), 'Share')", 5), js("done(rowText(5));"))
    press(5, 'Share')
    check('sharing says where it went', wait_for("rowText(5).includes('Saved in the project’s knowledge')", 10),
          js("done(rowText(5));"))
    knowledge = os.path.join(PROJECT, 'knowledge')
    saved = [name for name in os.listdir(knowledge) if name != 'stolowka.md'] if os.path.isdir(knowledge) else []
    check('the fact is a file of the project\'s knowledge, citing its paragraph',
          len(saved) == 1 and 'The office opens at 8 o\'clock on weekdays.' in read(os.path.join(knowledge, saved[0]))
          and 'source_paragraph: 5' in read(os.path.join(knowledge, saved[0])), saved)
    press(5, 'Undo')
    check('its Undo offers sharing again', wait_for("button(row(5), 'Share')", 10), js("done(rowText(5));"))
    check('and the fact file is gone', os.listdir(knowledge) == ['stolowka.md'], os.listdir(knowledge))

    # A project note that says otherwise: ask its author in a comment, then take the comment back. The
    # margin asks at most six questions a minute, so this last paragraph waits for the next minute.
    check('the differing note gives its paragraph a row', wait_for("rowText(6).includes('differs')", 75),
          js("done([...document.querySelectorAll('.mg-row')].map(r => r.dataset.n + ' ' + r.textContent));"))
    js("row(6).querySelector('.mg-row-h').click(); done(true);")
    check('the note row offers to ask its author', wait_for("button(row(6), 'Ask in a comment')", 5),
          js("done(rowText(6));"))
    press(6, 'Ask in a comment')
    check('the row says who was asked', wait_for("rowText(6).includes('Asked Jan in a comment.')", 10),
          js("done(rowText(6));"))
    comments = doc_comments()
    asked = comments if isinstance(comments, list) else []
    check('the comment asks the author about the paragraph, anchored on it',
          len(asked) == 1 and asked[0].get('text') == '@Jan, your note in knowledge/stolowka.md says “Lunch in the '
          'canteen is served at one o\'clock for the whole team”. This paragraph says otherwise: which is right?'
          and (asked[0].get('anchor') or '') in TEXT and 'Lunch' in (asked[0].get('anchor') or ''), comments)
    press(6, 'Undo')
    check('its Undo offers asking again', wait_for("button(row(6), 'Ask in a comment')", 10), js("done(rowText(6));"))
    check('and the comment is gone',
          doc_comments() == [], doc_comments())

    # Fixing with a citation edits the paragraph in the editor; Undo puts it back.
    citation = '[%s](mvl:card/%s)' % (CARD_ID, CARD_ID)
    js("row(2).querySelector('.mg-row-h').click(); done(true);")
    press(2, 'Fix with a citation')
    check('the fix puts the citation before the full stop',
          wait_for("document.querySelector('.cm-content').textContent.includes('ready %s.')" % citation, 5),
          js("done(document.querySelector('.cm-content').textContent);"))
    check('and resolves the row', wait_for("rowText(2).includes('fixed') && rowText(2).includes('Fixed with a citation')", 5),
          js("done(rowText(2));"))
    press(2, 'Undo')
    check('its Undo takes the citation out again',
          wait_for("!document.querySelector('.cm-content').textContent.includes('mvl:card') && "
                   "rowText(2).includes('contradicts')", 5), js("done([rowText(2), document.querySelector('.cm-content').textContent]);"))

    # Keeping the paragraph as an exception resolves the row and is stored.
    js("if (!row(2).classList.contains('open')) row(2).querySelector('.mg-row-h').click(); done(true);")
    press(2, 'Keep as an exception')
    check('the exception resolves the conflict', wait_for("rowText(2).includes('exception')", 5), js("done(rowText(2));"))
    check('the underline goes', wait_for("!document.querySelector('#ev-p-2 .ev-wavy')", 5))
    kept = js("done(localStorage.getItem('mvl.margin.kept:' + %s));" % json.dumps(DOC))
    check('the exception is kept for the file', isinstance(kept, str) and (':' + CARD_ID) in kept, kept)
    check('the document was not changed by the margin', read(DOC) == TEXT)

    # Reporting the card as outdated goes to its collection's curator.
    js("localStorage.removeItem('mvl.margin.kept:' + %s); done(true);" % json.dumps(DOC))
    check('the editor opens again', open_editor('en'))
    check('without the exception the conflict is back', wait_for("rowText(2).includes('contradicts')", 30), rows())
    js("row(2).querySelector('.mg-row-h').click(); done(true);")
    check('the conflict offers the report', wait_for("button(row(2), 'Report as outdated')", 5), js("done(rowText(2));"))
    press(2, 'Report as outdated')
    check('the row says it went to the curator', wait_for("rowText(2).includes('Sent to the curator as outdated.')", 10),
          js("done(rowText(2));"))
    sent = reports[-1]['body'] if reports else {}
    check('the portal got one report of the card with the paragraph',
          len(reports) == 1 and sent.get('retrievedCardIds') == [CARD_ID] and sent.get('feedbackType') == 'outdated'
          and sent.get('userMessage', '').startswith('New people get their laptop in the first week')
          and sent.get('agentResponse', '').endswith('on the first day of work.'), reports)
    check('its comment names the file, the paragraph and the confidence', sent.get('userComment') ==
          'From the margin of notes/wdrozenie.md, ¶2: the paragraph contradicts card K-5 (confidence 0.92).', sent)
    check('a sent report has no Undo', not js("done(!!button(row(2), 'Undo'));"))
    kept = js("done(localStorage.getItem('mvl.margin.kept:' + %s));" % json.dumps(DOC))
    check('and the reported card is kept for the file', isinstance(kept, str) and (':' + CARD_ID) in kept, kept)
    check('the document was still not changed by the margin', read(DOC) == TEXT)

    # After a reload (in Polish) the exception still holds for this card.
    check('the editor opens in Polish', open_editor('pl'))
    check('after reopening, the kept card raises no conflict',
          wait_for("rowText(2).includes('fakt')", 30) and 'sprzeczność' not in js("done(rowText(2));"), rows())
    if SHOTS:
        js("localStorage.removeItem('mvl.margin.kept:' + %s); done(true);" % json.dumps(DOC))
        open_editor('pl')
        check('the Polish margin shows the conflict', wait_for("rowText(2).includes('sprzeczność')", 30), rows())
        js("row(2).querySelector('.mg-row-h').click(); done(true);")
        wait_for("rowText(2).includes('Ewa Lis')", 5)
        session.shoot(SHOTS, 'editor-margin', 'pl')
finally:
    session.close()
    portal.shutdown()

sys.exit(1 if check.failed else 0)
