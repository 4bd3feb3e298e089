#!/usr/bin/env python3
"""Page tests of the editor page's assistant panel in the program's own
WebKitGTK views, against the real back end and a fake portal on 127.0.0.1
that streams its answers as "data: " lines cut across chunks. Run by
editor_assistant_pages.sh:

    editor_assistant_pages.py <mervoline executable> <scratch folder> [screenshot folder] [--bench N]

The fixture: a card with front matter in a collection folder of the sync
folder whose `.config` is a file naming the collection's portal id. The
checks: a request streams its status, asks for the document (answered with
the card's blocks), and ends with an edit proposal shown as suggestions;
accepting writes the card once with its front matter unchanged; rejecting
writes nothing; stopping (the button, Escape) keeps what was streamed and
adds nothing to the history; a selection of blocks sends its note and only
its blocks; the conversation is kept in `.mervoline/chat/` beside the card
and cleared to an empty file; the desktop token is in no page's script
world; a reply of one unbroken word of 6 MiB shows whole and leaves the page
responsive, its text in blocks drawn in parts laid out only while on screen, and ends as
the HTML of its whole text, also when it streams in pieces that arrive while
it renders. With `--bench N` it measures N times how long the first
streamed piece takes from the portal's send to the panel's text, then three
6 MiB replies: the time until each shows whole and the longest gaps of the
page's main thread meanwhile.
"""
import hashlib
import json
import os
import statistics
import sys
import threading
import time

from webkit_session import Checks, PortalHandler, Session, read, serve_portal, sign_in, with_portal, write, write_config, wait_until

args = [a for a in sys.argv[1:] if not a.startswith('--')]
BENCH = int(sys.argv[sys.argv.index('--bench') + 1]) if '--bench' in sys.argv else 0
if BENCH:
    args = [a for a in args if a != str(BENCH)]
PROGRAM, SCRATCH = args[0], args[1]
SHOTS = args[2] if len(args) > 2 and not BENCH else None
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
SYNC = os.path.join(HOME, 'Documents', 'mervoline')
COLLECTION = os.path.join(SYNC, 'Fundacja', 'Procedury')
CARD = os.path.join(COLLECTION, 'onboarding.md')
CHAT_FILE = os.path.join(COLLECTION, '.mervoline', 'chat', 'onboarding.json')
TOKEN = 'desk-tok-7'
FRONT = ('---\nid: k-17\ntype: procedure\nimportance: 0.8\nreviewer:\nsection: Zespół\n---\n')
BODY = '# Onboarding\n\nNew people get a laptop on the first day.\n\nThey meet the team on Monday.\n'
check = Checks()
# A reply of one unbroken word this long once held the page for minutes.
LONG_WORD = 6 * 1024 * 1024


def line(kind, data):
    return 'data: ' + json.dumps({'type': kind, 'data': data}, ensure_ascii=False) + '\n'


def cut(text, *at):
    """`text` in pieces cut at the given offsets (inside lines and their JSON)."""
    bounds = [0, *at, len(text)]
    return [text[a:b] for a, b in zip(bounds, bounds[1:])]


PROPOSAL = [{'blockIndex': 1, 'action': 'replace', 'newText': 'New people get a laptop and a warm welcome on the first day.'},
            {'blockIndex': 2, 'action': 'insert', 'newText': 'Lunch is on us.'}]


class State:
    lock = threading.Lock()
    chats = []       # (headers, body) of every chat request
    documents = []   # bodies of provide-document
    script = 'propose'
    sent_at = []     # time.time() just before the bench piece went out


def answer_pieces(body):
    conversation = body.get('conversation_id', '')
    if State.script == 'propose':
        text = (line('status', {'status': 'Thinking…'})
                + line('request_document', {'conversation_id': conversation})
                + line('agent_message', {'content': 'I will make the welcome '})
                + line('agent_message', {'content': 'warmer.'})
                + line('edit_proposal', {'edits': PROPOSAL}) + line('done', {}))
        return [(piece, 0.05) for piece in cut(text, 20, 90, 140, 230, 260, 400)]
    if State.script == 'remove':
        text = (line('agent_message', {'content': 'Removing the last line.'})
                + line('edit_proposal', {'edits': [{'blockIndex': 2, 'action': 'delete', 'newText': ''}]})
                + line('done', {}))
        return [(piece, 0.03) for piece in cut(text, 30, 120)]
    if State.script == 'plain':
        return [(line('request_document', {'conversation_id': conversation}), 0.2),
                (line('agent_message', {'content': 'The selection reads **well** already.'}), 0), (line('done', {}), 0)]
    if State.script == 'long':
        return [(line('agent_message', {'content': 'w' * LONG_WORD}), 0), (line('done', {}), 0)]
    if State.script == 'long-streamed':
        # The same word in six pieces: each arrives while the one before is
        # being rendered or put in.
        piece = line('agent_message', {'content': 'w' * (LONG_WORD // 6)})
        return [(piece, 0.15)] * 5 + [(line('agent_message', {'content': 'w' * (LONG_WORD - 5 * (LONG_WORD // 6))}), 0),
                                      (line('done', {}), 0)]
    if State.script == 'slow':
        return [(line('agent_message', {'content': 'A first part'}), 8.0), (line('done', {}), 0)]
    # bench: a pause, then one piece, timed as it leaves.
    return [('', 0.2), ('BENCH', 0.05), (line('done', {}), 0)]


class Portal(PortalHandler):
    protocol_version = 'HTTP/1.1'

    def do_GET(self):
        self.answer(404, {})

    def do_POST(self):
        body = self.json_body()
        if self.path == '/api/v1/editor/provide-document':
            with State.lock:
                State.documents.append({'auth': self.headers.get('Authorization'), 'body': body})
            self.answer(200, {})
            return
        if self.path != '/api/v1/editor/chat':
            self.answer(404, {})
            return
        with State.lock:
            State.chats.append({'auth': self.headers.get('Authorization'),
                                'type': self.headers.get('Content-Type'), 'body': body})
        try:
            self.send_response(200)
            self.send_header('Content-Type', 'text/event-stream')
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            for piece, pause in answer_pieces(body):
                if piece == 'BENCH':
                    piece = line('agent_message', {'content': 'BENCH-PIECE'})
                    State.sent_at.append(time.time())
                if piece:
                    data = piece.encode()
                    self.wfile.write(b'%x\r\n%s\r\n' % (len(data), data))
                    self.wfile.flush()
                time.sleep(pause)
            self.wfile.write(b'0\r\n\r\n')
            self.wfile.flush()
        except OSError:
            pass


write(os.path.join(COLLECTION, '.config'), json.dumps({'callbackId': 'c-9'}))
write(CARD, FRONT + BODY)
portal, base = serve_portal(Portal)
write_config(CONFIG, dashboard_url=base, workspace_root=ROOT, sync_dir=SYNC)
sign_in(CONFIG, TOKEN)

session = Session(with_portal(SCRATCH, PROGRAM, base), ['--automation'])
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for


def handles():
    return session.at('GET', '/window/handles') or []


def editor_handle():
    for handle in handles():
        session.at('POST', '/window', {'handle': handle})
        if session.at('GET', '/url') == 'mervoline://app/editor.html':
            return handle
    return None


def ask(text):
    """Types `text` into the panel's input and sends it with Enter."""
    field = session.element('.chat-input textarea')
    session.at('POST', '/element/%s/click' % field, {})
    session.at('POST', '/element/%s/value' % field, {'text': text + '\ue007'})


def click(css):
    return js("const e = document.querySelector(%s); if (e) e.click(); done(!!e);" % json.dumps(css))


class InodeWatch:
    """Counts the card's replacements (every write goes through a new file)."""

    def __init__(self, path):
        self.path, self.seen, self.running = path, [os.stat(path).st_ino], True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                ino = os.stat(self.path).st_ino
                if ino != self.seen[-1]:
                    self.seen.append(ino)
            except OSError:
                pass
            time.sleep(0.002)

    def stop(self):
        self.running = False
        self.thread.join()
        return len(self.seen) - 1


def open_card(locale):
    session.at('POST', '/window', {'handle': dashboard})
    js("""localStorage.setItem('mvl.locale', %s); localStorage.setItem('mvl.editorOpen', %s);
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'switch_view', args: {view: 'files'}})
        .then(r => done(r), e => done('rejected: ' + e));""" % (json.dumps(locale), json.dumps(CARD)))
    for _ in range(40):
        if editor_handle():
            break
        time.sleep(0.25)
    return wait_for(READY, 15)


READY = ("document.querySelector('.file-item.active') && document.querySelector('.chat-panel textarea') "
         "&& document.querySelector('.bn-editor') && "
         "document.querySelector('.bn-editor').textContent.includes('Onboarding')")


PROPOSED = "document.querySelector('.diff-nav') && document.querySelector('.bn-editor ins') && " \
           "document.querySelector('.bn-editor del') && document.querySelector('.btn-accept')"
IDLE = "document.querySelector('.chat-send') && !document.querySelector('.chat-status')"

TOKEN_SCAN = """const needle = %s; const found = [];
  const look = (where, text) => { if (typeof text === 'string' && text.includes(needle)) found.push(where); };
  look('html', document.documentElement.outerHTML); look('cookie', document.cookie);
  for (const store of [localStorage, sessionStorage])
    for (let i = 0; i < store.length; i++) look('storage ' + store.key(i), store.getItem(store.key(i)));
  for (const name of Object.getOwnPropertyNames(window)) {
    let value; try { value = window[name]; } catch { continue; }
    if (typeof value === 'string') look('window.' + name, value);
    else if (value && typeof value === 'object' && !(value instanceof Node) && value !== window) {
      try { look('window.' + name, JSON.stringify(value)); } catch { /* cyclic */ }
    }
  }
  for (const entry of performance.getEntries()) look('performance', entry.name);
  done(found);""" % json.dumps(TOKEN)


def long_html():
    """The HTML of a reply of one word of `LONG_WORD` letters w: a zero-width
    space after every 256 letters, in blocks of 32 KiB."""
    broken = '\u200b'.join('w' * min(256, LONG_WORD - i) for i in range(0, LONG_WORD, 256))
    blocks = [broken[i:i + 32 * 1024] for i in range(0, len(broken), 32 * 1024)]
    return '<p>' + ''.join('<span class="md-run">%s</span>' % b for b in blocks) + '</p>\n'


LONG_DIGEST = hashlib.sha256(long_html().encode()).hexdigest()


def reply_digest():
    """The SHA-256 of the last reply's HTML as the page holds it."""
    return js("""const m = [...document.querySelectorAll('.chat-msg.ai .md-body')].pop();
      crypto.subtle.digest('SHA-256', new TextEncoder().encode(m ? m.innerHTML : ''))
        .then(d => done([...new Uint8Array(d)].map(b => b.toString(16).padStart(2, '0')).join('')));""")


def bench():
    State.script = 'bench'
    js("""window.__pieceAt = []; const seen = new Set();
      new MutationObserver(() => {
        const replies = document.querySelectorAll('.chat-msg.ai');
        const last = replies[replies.length - 1];
        if (last && last.textContent.includes('BENCH-PIECE') && !seen.has(last)) {
          seen.add(last); window.__pieceAt.push(Date.now());
        }
      }).observe(document.querySelector('.chat-messages'), {childList: true, subtree: true, characterData: true});
      done(true);""")
    figures = []
    for i in range(BENCH):
        ask('Time %d' % i)
        wait_for("window.__pieceAt.length > %d" % i, 10)
        wait_for(IDLE, 10)
        shown = js("done(window.__pieceAt[%d]);" % i)
        if shown is not None and len(State.sent_at) > i:
            figures.append(shown - State.sent_at[i] * 1000)
        click('.chat-clear')
        time.sleep(0.1)
    figures.sort()
    if figures:
        p95 = figures[min(len(figures) - 1, int(len(figures) * 0.95))]
        print('assistant first streamed piece: n=%d median %.1f ms, p95 %.1f ms, max %.1f ms (target < 30 ms)'
              % (len(figures), statistics.median(figures), p95, figures[-1]))
    check('every streamed piece was timed', len(figures) == BENCH, figures)
    bench_long()


# The blocks a reply of one unbroken word of `LONG_WORD` characters is shown
# in: a zero-width space after every 256 characters, blocks of 32 KiB.
LONG_BLOCKS = -(-(LONG_WORD + LONG_WORD // 256 - 1) // (32 * 1024))

# The page's main thread, timed by a zero-delay message loop: each gap
# between two turns of the loop is a task (or a frame) the page could not
# answer a key during. Kept until `window.__ticking` is false.
TICKER = """window.__gaps = []; window.__ticking = true;
  const channel = new MessageChannel(); let last = performance.now();
  channel.port1.onmessage = () => {
    const now = performance.now();
    if (now - last > 20) window.__gaps.push(Math.round(now - last));
    last = now;
    if (window.__ticking) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);"""


def bench_long(runs=3):
    """A reply of one word of 6 MiB, `runs` times: from the request's send to
    the reply shown whole (all its blocks in the panel), the longest gap of
    the page's main thread from the send until the chat file holds the reply,
    and the gaps over 50 ms."""
    State.script = 'long'
    for i in range(runs):
        js("""window.__longShown = 0; const at = performance.now(); window.__longAsked = at;
          new MutationObserver((_, observer) => {
            const replies = document.querySelectorAll('.chat-msg.ai');
            const last = replies[replies.length - 1];
            if (last && last.querySelectorAll('.md-run').length >= %d) {
              window.__longShown = performance.now(); observer.disconnect();
            }
          }).observe(document.querySelector('.chat-messages'), {childList: true, subtree: true});
          %s
          done(true);""" % (LONG_BLOCKS, TICKER))
        ask('Long %d' % i)
        shown = wait_for('window.__longShown > 0', 90) and wait_for(IDLE, 30)
        saved = wait_until(lambda: os.path.exists(CHAT_FILE) and os.path.getsize(CHAT_FILE) > LONG_WORD, 30)
        figures = js("window.__ticking = false; "
                     "done([window.__longShown - window.__longAsked, window.__gaps]);")
        whole = js("const m = [...document.querySelectorAll('.chat-msg.ai')].pop(); "
                   "done(m.textContent.replace(/\\u200b/g, '').length);")
        check('the long reply %d shows whole and is saved' % i, shown and saved and whole >= LONG_WORD, whole)
        if isinstance(figures, list):
            gaps = sorted(figures[1], reverse=True)
            print('assistant 6 MiB one-word reply: shown in %.0f ms, longest main-thread gap %d ms, '
                  'gaps over 50 ms: %s (target: longest < 100 ms)'
                  % (figures[0], gaps[0] if gaps else 0, [g for g in gaps if g > 50][:12]))
        click('.chat-clear')
        wait_until(lambda: read(CHAT_FILE) == '', 15)


try:
    check('the dashboard starts', session.fresh_page({'mvl.locale': 'en', 'mvl.ctxOpen': '0'}))
    dashboard = session.at('GET', '/window')
    check('the card opens with the assistant panel beside it', open_card('en'),
          js("done(document.body.innerText.slice(0, 400));"))
    if BENCH:
        bench()
        raise SystemExit
    check('the panel starts with the welcome message',
          js("done([...document.querySelectorAll('.chat-msg')].map(e => e.className));") == ['chat-msg ai'])

    # A request: status, the document asked for, text, then a proposal.
    ask('Make the welcome warmer')
    check('the proposal is shown as suggestions in the editor', wait_for(PROPOSED, 15),
          js("done(document.querySelector('.editor-layout').innerText.slice(0, 800));"))
    check('the answer ends with the proposal text and accept and reject under it',
          wait_for(IDLE, 10) and js("""const replies = [...document.querySelectorAll('.chat-msg.ai')];
            const last = replies[replies.length - 1];
            done([last.textContent.includes('proposed edits'), !!last.querySelector('.btn-accept'),
                  !!last.querySelector('.btn-reject')]);""") == [True, True, True])
    check('the navigator lists both edits', js("done(document.querySelector('.diff-nav').textContent);").startswith('2 '))
    with State.lock:
        chat = State.chats[-1]
        documents = list(State.documents)
    check('the chat request carries the token, the collection, the tier and the history',
          chat['auth'] == 'Bearer ' + TOKEN and chat['type'] == 'application/json'
          and chat['body']['collection_id'] == 'c-9' and chat['body']['model_tier'] == 'medium'
          and chat['body']['message'] == 'Make the welcome warmer'
          and chat['body']['messages'] == [{'role': 'user', 'content': 'Make the welcome warmer'}], chat)
    # The block editor's trailing empty paragraph is a top-level block too.
    check('the document was provided as its blocks under the conversation id',
          len(documents) == 1 and documents[0]['auth'] == 'Bearer ' + TOKEN
          and documents[0]['body']['conversation_id'] == chat['body']['conversation_id']
          and documents[0]['body']['blocks'] == [
              {'index': 0, 'text': '# Onboarding'}, {'index': 1, 'text': 'New people get a laptop on the first day.'},
              {'index': 2, 'text': 'They meet the team on Monday.'}, {'index': 3, 'text': ''}], documents)
    check('nothing is written while the proposal is shown', read(CARD) == FRONT + BODY)
    session.shoot(SHOTS, 'editor-page-proposal', 'en')

    watch = InodeWatch(CARD)
    click('.btn-accept')
    accepted = wait_for("!document.querySelector('.diff-nav')", 10)
    time.sleep(1.5)
    writes = watch.stop()
    text = read(CARD)
    check('accepting writes the card once', accepted and writes == 1, writes)
    check('the accepted card keeps its front matter byte for byte and has the edits',
          text.startswith(FRONT) and 'a warm welcome on the first day.' in text and 'Lunch is on us.' in text
          and 'a laptop on the first day.' not in text, text)

    def chat_roles():
        try:
            return [m['role'] for m in json.loads(read(CHAT_FILE))['messages']]
        except (OSError, ValueError, KeyError, TypeError):
            return None
    # The chat is saved by the back end after the answer; wait for it.
    wait_until(lambda: chat_roles() == ['ai', 'user', 'ai'], 15)
    check('the conversation is kept beside the card', chat_roles() == ['ai', 'user', 'ai'], chat_roles())

    # A second proposal, rejected: nothing is written.
    State.script = 'remove'
    ask('Remove the last line')
    check('the second proposal is shown', wait_for(PROPOSED.replace(" && document.querySelector('.bn-editor ins')", ''), 15))
    with State.lock:
        second = State.chats[-1]['body']
    check('the second request carries the history with the new entry last',
          [m['role'] for m in second['messages']] == ['user', 'assistant', 'user']
          and second['messages'][-1]['content'] == 'Remove the last line'
          and second['conversation_id'] == chat['body']['conversation_id'], second)
    before = read(CARD)
    watch = InodeWatch(CARD)
    click('.btn-reject')
    check('rejecting takes the suggestions away', wait_for("!document.querySelector('.diff-nav')", 10))
    time.sleep(1.5)
    check('rejecting writes nothing', watch.stop() == 0 and read(CARD) == before)

    # Stop keeps what was streamed.
    State.script = 'slow'
    ask('Tell me more')
    check('a slow answer streams its first part',
          wait_for("document.querySelector('.chat-stop') && "
                   "[...document.querySelectorAll('.chat-msg.ai')].pop().textContent.includes('A first part')", 10))
    click('.chat-stop')
    check('stop ends the answer and keeps what was streamed',
          wait_for("document.querySelector('.chat-send')", 5)
          and js("done([...document.querySelectorAll('.chat-msg.ai')].pop().textContent.trim());") == 'A first part')
    ask('And more')
    wait_for("document.querySelector('.chat-stop') && document.querySelectorAll('.chat-msg.ai').length === 5", 10)
    js("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); done(true);")
    check('Escape stops a streaming answer too',
          wait_for("document.querySelector('.chat-send') && "
                   "[...document.querySelectorAll('.chat-msg.ai')].pop().textContent.trim() === 'A first part'", 5))
    with State.lock:
        stopped = State.chats[-1]['body']['messages']
    check('a stopped answer is not in the history',
          [m['content'] for m in stopped[-2:]] == ['Tell me more', 'And more'], stopped)

    # A selection of blocks 1-2: the badge, the note before the words, and
    # only those blocks provided.
    js("""const blocks = document.querySelectorAll('.bn-editor .bn-block-content');
      const range = document.createRange();
      range.setStart(blocks[1].firstChild, 0); range.setEnd(blocks[2].lastChild, 1);
      document.querySelector('.bn-editor').focus();
      const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range);
      done(true);""")
    check('the selected blocks show as the badge above the input',
          wait_for("document.querySelector('.chat-selection') && "
                   "document.querySelector('.chat-selection').textContent === 'Blocks 1–2 selected (2)'", 5),
          js("done(document.querySelector('.chat-input').innerText);"))
    State.script = 'plain'
    with State.lock:
        State.documents.clear()
    ask('Is it clear?')
    check('the answer is rendered as Markdown',
          wait_for("[...document.querySelectorAll('.chat-msg.ai')].pop().querySelector('strong')", 10) and wait_for(IDLE, 5))
    check('the selection stays drawn while the input has the focus',
          js("done(!!document.querySelector('.bn-editor .selection-preserved'));") is True)
    with State.lock:
        third = State.chats[-1]['body']
        documents = list(State.documents)
    check('the request starts with the selection note',
          third['message'] == 'Użytkownik zaznaczył fragment dokumentu (bloki 1–2). Edytuj TYLKO w ramach tego '
          'zaznaczenia.\n\nIs it clear?' and third['messages'][-1]['content'] == 'Is it clear?', third)
    check('only the selected blocks are provided',
          len(documents) == 1 and [b['index'] for b in documents[0]['body']['blocks']] == [1, 2], documents)
    session.at('POST', '/window', {'handle': editor_handle()})
    session.shoot(SHOTS, 'editor-assistant', 'en')

    for handle in handles():
        session.at('POST', '/window', {'handle': handle})
        found = js(TOKEN_SCAN)
        check('the token is in no script world of %s' % session.at('GET', '/url'), found == [], found)
    session.at('POST', '/window', {'handle': editor_handle()})

    if SHOTS:
        time.sleep(1.2)
        js("localStorage.setItem('mvl.locale', 'pl'); localStorage.setItem('mvl.editorOpen', %s); "
           "location.reload(); done(true);" % json.dumps(CARD))
        time.sleep(0.5)
        check('the page opens the card again in Polish with its conversation', wait_for(READY, 15) and wait_for(
            "document.querySelectorAll('.chat-msg.user').length === 5 && "
            "document.querySelector('.chat-head h2').textContent === 'Asystent'", 10))
        click('.chat-clear')
        cleared = wait_for("document.querySelectorAll('.chat-msg').length === 1", 5)
        wait_until(lambda: read(CHAT_FILE) == '', 15)
        check('clearing leaves the welcome and writes the chat file empty', cleared and read(CHAT_FILE) == '')
        # The Polish shots start from the card as the English ones did: the
        # same edits are proposed to the same text.
        write(CARD, FRONT + BODY)
        session.reload("localStorage.setItem('mvl.editorOpen', %s);" % json.dumps(CARD))
        wait_for(READY, 15)
        State.script = 'propose'
        ask('Zrób powitanie cieplejsze')
        wait_for(PROPOSED, 15)
        wait_for(IDLE, 10)
        session.shoot(SHOTS, 'editor-page-proposal', 'pl')
        click('.btn-reject')
        wait_for("!document.querySelector('.diff-nav')", 10)
        js("""const blocks = document.querySelectorAll('.bn-editor .bn-block-content');
          const range = document.createRange();
          range.setStart(blocks[1].firstChild, 0); range.setEnd(blocks[2].lastChild, 1);
          document.querySelector('.bn-editor').focus();
          const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range);
          done(true);""")
        wait_for("document.querySelector('.chat-selection')", 5)
        State.script = 'plain'
        ask('Czy to jest jasne?')
        wait_for("[...document.querySelectorAll('.chat-msg.ai')].pop().querySelector('strong')", 10)
        wait_for(IDLE, 5)
        session.shoot(SHOTS, 'editor-assistant', 'pl')
        js("localStorage.setItem('mvl.locale', 'en'); done(true);")

    # One unbroken word of 6 MiB: it shows whole, and the page still answers.
    State.script = 'long'
    ask('And one very long word?')
    check('a 6 MiB one-word reply shows whole and leaves the page responsive',
          wait_for("(() => { const m = [...document.querySelectorAll('.chat-msg.ai')].pop(); "
                   "return m && m.textContent.replace(/\\u200b/g, '').length >= %d; })()" % LONG_WORD, 90)
          and wait_for(IDLE, 30) and js("done(document.querySelectorAll('.chat-msg').length > 1);") is True,
          js("done(document.body.innerText.slice(-200));"))
    # Laying out megabytes of one word held the page for seconds: the reply's
    # text is in blocks that are laid out only while on screen.
    # Each block is drawn in parts of 4 KiB, laid out only while on screen
    # too, which make the block's own text.
    blocks = js("""const m = [...document.querySelectorAll('.chat-msg.ai')].pop();
      const b = m ? [...m.querySelectorAll('.md-run')] : [];
      const drawn = b.map((run) => run.shadowRoot ? [...run.shadowRoot.querySelectorAll('.part')] : []);
      done([b.length, b.length ? getComputedStyle(b[0]).contentVisibility : '',
            drawn.every((parts, i) => parts.length >= 2 && parts.map((p) => p.textContent).join('') === b[i].textContent),
            Math.max(...drawn.flat().map((p) => p.textContent.length)),
            drawn.length ? getComputedStyle(drawn[0][0]).contentVisibility : '']);""")
    check('the long reply is laid out a screenful at a time',
          isinstance(blocks, list) and blocks[0] >= LONG_WORD // (64 * 1024) and blocks[1] == 'auto'
          and blocks[2] is True and blocks[3] <= 4096 and blocks[4] == 'auto', blocks)
    # It is put in a slice at a time, and ends as the HTML of the whole text;
    # so does the same word streamed in pieces that arrive while it renders.
    check('the long reply is the HTML of its whole text', reply_digest() == LONG_DIGEST)
    State.script = 'long-streamed'
    ask('And once more, in pieces?')
    check('a long reply streamed in pieces ends as the HTML of its whole text',
          wait_for(IDLE, 60) and wait_until(lambda: reply_digest() == LONG_DIGEST, 60))
except SystemExit:
    pass
finally:
    session.close()
    portal.shutdown()

sys.exit(1 if check.failed else 0)
