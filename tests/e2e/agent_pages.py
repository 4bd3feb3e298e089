#!/usr/bin/env python3
"""Page tests of the agent tab in the program's own WebKitGTK view, driven
through WebKitWebDriver, against the real back end on the fixture workspace.

Run by agent_pages.sh:

    agent_pages.py <mervoline executable> <scratch folder> <stand-in claude> [<real claude>]

The checks: a pinned agent tab resumed from its sleep starts the stand-in,
whose prompt the terminal draws; the tab is marked as waiting; the chat
view shows the conversation and the prompt card, and its answer reaches
the agent; dropped paths land in the input as one shell word each and a
name holding a control byte is refused; links of the agent's answer never
move the page, and a relative one opens its file in the file view; a
hostile paste reaches the agent as one bracketed paste; a click on an OSC 8
web link opens it, a file link stays inert; 6 MiB of output reach the page
whole and in order and the terminal draws its last lines intact; after a
reload (as a language switch does) the tab comes back attached to the agent
that still runs, its screen replayed, and no second agent starts; closing a
tab ends its agent. Then the real Claude Code shows its first screen in the terminal.
"""
import glob
import json
import os
import shutil
import sys
import time

from webkit_session import Checks, Session, wait_until

PROGRAM, SCRATCH, FAKE = sys.argv[1], sys.argv[2], sys.argv[3]
REAL = sys.argv[4] if len(sys.argv) > 4 else ''
HOME = os.path.join(SCRATCH, 'home')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
PROJECT = os.path.join(ROOT, 'Raport roczny')
RUNTIME = os.path.join(HOME, '.local', 'share', 'io.mervoline.desktop', 'claude-runtime', '2.1.186', 'claude')
PIDS = os.path.join(HOME, 'claude-pids.log')
ANSWERS = os.path.join(HOME, 'claude-answers.log')
check = Checks()
ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'
# Links an agent's answer may hold: none may move the page; the last names
# a file from the agent's folder. The answer stays short, so the session's
# end does not start a memory distillation with the stand-in.
HOSTILE_LINKS = [('a', 'about:srcdoc'), ('b', 'mervoline://app/index.html'), ('c', 'mervoline://app/nope'),
                 ('d', 'x-y://z'), ('e', '../notes/x.txt')]

HELPERS = """
const term = () => { const r = document.querySelector('.agent-term .xterm-rows'); return r ? r.textContent : ''; };
const agentTab = () => [...document.querySelectorAll('.tab')].find(e => e.textContent.includes('Raport roczny'));
const resume = () => { const b = document.querySelector('.sleep .btn-primary'); if (b) b.click(); return !!b; };
const seg = (i) => document.querySelectorAll('.agent-bar .seg button')[i];
"""


def install_runtime(program):
    os.makedirs(os.path.dirname(RUNTIME), exist_ok=True)
    if os.path.lexists(RUNTIME):
        os.remove(RUNTIME)
    if program == FAKE:
        shutil.copy(FAKE, RUNTIME)
    else:
        os.symlink(program, RUNTIME)


def pids():
    try:
        return [int(n) for n in open(PIDS).read().split()]
    except OSError:
        return []


def alive(pid):
    # A busy machine hands an ended agent's process id to another program
    # within seconds: only a process that runs the stand-in counts.
    try:
        with open('/proc/%d/cmdline' % pid, 'rb') as f:
            if b'claude' not in f.read():
                return False
        with open('/proc/%d/stat' % pid) as f:
            return f.read().split(') ')[-1][:1] not in ('Z', 'X')
    except OSError:
        return False




def reload_page(locale='en', view='raw'):
    """A fresh page with the project's agent tab pinned."""
    tabs = [{'kind': 'agent', 'label': 'Raport roczny', 'cwd': PROJECT, 'tool': 'claude'}]
    entries = {'mvl.locale': locale, 'mvl.agentView': view, 'mvl.sessionContext': '0',
               'mvl.tabs:' + ROOT: json.dumps(tabs)}
    session.reload("for (const [k, v] of Object.entries(%s)) localStorage.setItem(k, v);" % json.dumps(entries))
    return wait_for("agentTab()", 10)


def open_agent_tab(view='raw', locale='en'):
    """A fresh page whose pinned agent tab for the project is resumed."""
    reload_page(locale, view)
    js("agentTab().click(); done(true);")
    return wait_for("resume()", 5)


install_runtime(FAKE)
session = Session(PROGRAM, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for

try:
    wait_for("document.querySelector('.side .nav-row.project')", 15)
    check('a pinned agent tab resumes', open_agent_tab('raw'))
    check('the terminal draws the agent\'s prompt',
          wait_for("term().includes('Do you want to create open-items.md?')", 15), js('done(term());'))
    check('the terminal\'s warm-up leaves nothing on the screen',
          js("done(!term().includes('licences for most software') && !document.querySelector('.agent-term.warming'));"),
          js('done(term());'))
    check('the tab gets its ask state', wait_for("agentTab().classList.contains('ag-ask')", 5),
          js("done(agentTab().className);"))
    first = pids()
    check('one agent runs', len(first) == 1 and alive(first[0]), first)

    # Restart: the agent is stopped, and a new one starts in a new terminal.
    js("document.querySelector('.agent-restart').click(); done(true);")
    check('restart ends the agent', wait_until(lambda: not alive(first[0]), 10), first)
    check('restart starts a new agent', wait_until(lambda: len(pids()) == 2 and alive(pids()[1]), 15), pids())
    check('the new terminal draws its prompt',
          wait_for("term().includes('Do you want to create open-items.md?')", 15), js('done(term());'))
    first = pids()[1:]

    # The chat view: the transcript as turns, the prompt as a card.
    js("seg(0).click(); done(true);")
    check('the chat shows the conversation',
          wait_for("document.querySelector('.sc-user') && document.querySelector('.sc-file') && "
                   "document.querySelector('.sc-tablewrap')", 10),
          js("done(document.querySelector('.sc-scroll').textContent);"))
    check('the chat shows the prompt card',
          wait_for("document.querySelector('.sc-decision .btn-primary')", 5),
          js("done(document.querySelector('.sc-scroll').innerHTML.slice(-800));"))
    js("document.querySelector('.sc-decision .btn-primary').click(); done(true);")
    check('the answer reaches the agent',
          wait_until(lambda: os.path.exists(ANSWERS) and 'ANSWER 1' in open(ANSWERS).read(), 5),
          open(ANSWERS).read() if os.path.exists(ANSWERS) else 'no answers')
    check('the answered card goes', wait_for("!document.querySelector('.sc-decision')", 5))
    check('the ask state clears', wait_for("!agentTab().classList.contains('ag-ask')", 5))

    # A message from the chat input reaches the agent's terminal; the extra
    # Enter 1.5 s later goes only when no transcript line came and no prompt
    # is on the screen.
    def send(text):
        js("""const box = document.querySelector('.sc-input textarea');
              const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
              set.call(box, %s); box.dispatchEvent(new Event('input', {bubbles: true}));
              setTimeout(() => { document.querySelector('.sc-send').click(); done(true); }, 100);""" % json.dumps(text))
    answers = lambda: open(ANSWERS).read().splitlines()
    send('hello agent')
    check('a message reaches the agent', wait_until(lambda: 'ANSWER hello agent' in answers(), 5), answers())
    time.sleep(2.5)
    check('no extra Enter once the transcript answered', answers()[-1] == 'ANSWER hello agent', answers())
    send('quiet')
    check('the extra Enter follows a send that got no answer',
          wait_until(lambda: answers()[-2:] == ['ANSWER quiet', 'ANSWER '], 5), answers())
    send('prompt')
    check('the prompt comes back as a card', wait_for("document.querySelector('.sc-decision')", 5))
    time.sleep(2.5)
    check('no extra Enter while a prompt is on the screen', answers()[-1] == 'ANSWER prompt', answers())

    # Files dropped on the view land in the input, each as one shell word; a
    # name holding a control byte is refused, never typed.
    def drop(paths):
        js("""window.__mvlEmit('drag:enter', {paths: [], position: {x: 5, y: 5}}, 'dashboard');
              window.__mvlEmit('drag:drop', {paths: %s, position: {x: 5, y: 5}}, 'dashboard');
              done(true);""" % json.dumps(paths))
    box = "document.querySelector('.sc-input textarea')"
    drop(['/w/my file.pdf', '/w/b.md', "/w/it's $(touch X).md"])
    check('dropped paths land in the input, quoted',
          wait_for(box + ".value === %s" % json.dumps("'/w/my file.pdf' /w/b.md '/w/it'\\''s $(touch X).md' "), 3),
          js("done(%s.value);" % box))
    js("""const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
          set.call(%s, ''); %s.dispatchEvent(new Event('input', {bubbles: true})); done(true);""" % (box, box))
    drop(['/w/report\r!touch X\r.txt', '/w/a\u001b[2J\u0003\u0015\u0017\u0004b.md'])
    check('a name with a control byte is refused with a message',
          wait_for("document.querySelector('.sc-drop-refused') && "
                   "document.querySelector('.sc-drop-refused').textContent.includes('control character')", 3),
          js("done(document.querySelector('.sc-input').textContent);"))
    check('a refused name is not typed', js("done(%s.value);" % box) == '', js("done(%s.value);" % box))
    time.sleep(1)
    check('nothing of a refused name reaches the agent', not any('touch X' in a for a in answers()), answers())

    # Links in the agent's answer never take the view elsewhere; a relative
    # one opens the file it names, from the agent's folder, in the file view.
    notes = os.path.join(ROOT, 'notes')
    os.makedirs(notes, exist_ok=True)
    with open(os.path.join(notes, 'x.txt'), 'w') as f:
        f.write('the notes the agent linked\n')
    transcripts = glob.glob(os.path.join(HOME, '.claude', 'projects', '-fake', '*.jsonl'))
    with open(max(transcripts, key=os.path.getmtime), 'a') as f:
        f.write(json.dumps({'type': 'assistant', 'uuid': 'links', 'requestId': 'r-links',
                            'timestamp': '2026-03-02T09:05:00Z', 'message': {'role': 'assistant', 'content': [
                                {'type': 'text', 'text': ' '.join('[%s](%s)' % pair for pair in HOSTILE_LINKS)}]}})
                + '\n')
    check('the answer with links shows', wait_for("document.querySelector('.sc-md a[href=\"../notes/x.txt\"]')", 10),
          js("done(document.querySelector('.sc-scroll').textContent.slice(-300));"))
    js("window.__mvlSamePage = true; done(true);")
    for label, href in HOSTILE_LINKS[:-1]:
        found = session.at('POST', '/element', {'using': 'css selector', 'value': '.sc-md a[href=%s]' % json.dumps(href)})
        element = found.get(ELEMENT) if isinstance(found, dict) else None
        if element:
            session.at('POST', '/element/%s/click' % element, {})
        time.sleep(0.5)
        url = session.at('GET', '/url')
        same = js("done(window.__mvlSamePage === true && !!document.querySelector('.tabbar'));")
        check('after a click on %s the dashboard is still the dashboard' % href,
              element is not None and url == 'mervoline://app/dashboard.html' and same is True, (found, url, same))
    check('the agent runs on after the links', alive(first[0]), pids())
    found = session.at('POST', '/element', {'using': 'css selector', 'value': '.sc-md a[href="../notes/x.txt"]'})
    session.at('POST', '/element/%s/click' % found.get(ELEMENT), {})
    check('a relative link in the chat opens the file in the file view',
          wait_for("document.body.innerText.includes('the notes the agent linked')", 5),
          js("done(document.body.innerText.slice(0, 400));"))
    check('the file opens in the page itself', session.at('GET', '/url') == 'mervoline://app/dashboard.html' and
          js("done(window.__mvlSamePage === true);") is True)
    js("agentTab().click(); done(true);")

    # A paste is text: with bracketed paste on, a paste that holds the
    # bracket's end, line breaks and a command reaches the agent as one
    # bracketed paste, and nothing follows it but the next key ("Q").
    paste_log = os.path.join(HOME, 'claude-paste.log')
    send('paste')
    js("seg(1).click(); done(true);")
    check('the agent turns bracketed paste on', wait_for("term().includes('PASTE READY')", 10),
          js('done(term());'))
    js("""const ta = document.querySelector('.agent-term textarea');
          const data = new DataTransfer(); data.setData('text/plain', %s);
          ta.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
          ta.dispatchEvent(new InputEvent('input', {data: 'Q', inputType: 'insertText', bubbles: true}));
          done(true);""" % json.dumps('\u001b[201~\r!touch X\r\u0003'))
    pasted = lambda: open(paste_log).read().split() if os.path.exists(paste_log) else None
    wait_until(lambda: pasted() is not None, 10)
    # An Enter the chat may have sent after "paste" comes first; it is no part of the paste.
    got = pasted() or []
    while got[:1] == ['0d']:
        got = got[1:]
    expected = ['%02x' % b for b in b'\x1b[200~[201~\r!touch X\r\x1b[201~']
    check('a hostile paste reaches the agent as one bracketed paste', got == expected, (got, expected))

    # A stream larger than the window the back end lets the page lag behind
    # by: every byte reaches the page once, in order, and the last screen
    # shows the characters split between events whole.
    js("""const got = window.__streamed = [];
          const deliverBytes = window.__mvlEmitBytes;
          window.__mvlEmitBytes = (name, base64) => {
            if (window.__streamed && name.startsWith('agent-output:')) {
              got.push(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
            }
            deliverBytes(name, base64);
          };
          // The screen as it is the first frame the end is drawn.
          const watch = () => {
            const rows = [...document.querySelectorAll('.agent-term .xterm-rows > div')].map(r => r.textContent);
            if (rows.some(r => r.startsWith('STREAM-END'))) window.__streamRows = rows;
            else requestAnimationFrame(watch);
          };
          requestAnimationFrame(watch);
          done(true);""")
    send('stream')
    check('the stream is drawn to its end', wait_for("window.__streamRows", 60),
          js("done([term().slice(-200), window.__streamed.reduce((n, c) => n + c.length, 0)]);"))
    lines = ['%07d zażółć gęślą jaźń ● ✻ …' % i for i in range(0, 200000)]
    body = bytearray(b'STREAM-BEGIN\r\n')
    count = 0
    while len(body) < 6 * 1024 * 1024:
        body += (lines[count] + '\r\n').encode()
        count += 1
    body += b'STREAM-END\r\n'
    fnv = 0x811c9dc5
    for byte in body:
        fnv = ((fnv ^ byte) * 0x01000193) & 0xffffffff
    arrived = js("""const all = new Uint8Array(window.__streamed.reduce((n, c) => n + c.length, 0));
                     let at = 0;
                     for (const c of window.__streamed) { all.set(c, at); at += c.length; }
                     const find = (text, from) => {
                       const needle = new TextEncoder().encode(text);
                       outer: for (let i = from; i + needle.length <= all.length; i++) {
                         for (let j = 0; j < needle.length; j++) if (all[i + j] !== needle[j]) continue outer;
                         return i;
                       }
                       return -1;
                     };
                     const begin = find('STREAM-BEGIN', 0), end = find('STREAM-END', Math.max(0, begin));
                     let hash = 0x811c9dc5;
                     const body = all.subarray(begin, end + 12);
                     for (const b of body) hash = Math.imul(hash ^ b, 0x01000193) >>> 0;
                     done({length: body.length, hash});""")
    check('the stream reaches the page whole and in order',
          arrived == {'length': len(body), 'hash': fnv}, (arrived, len(body), fnv))
    rows = [row.rstrip() for row in js("done(window.__streamRows || []);")]
    shown = [row for row in rows if row[:7].isdigit()]
    check('the terminal draws the last lines whole',
          len(shown) > 10 and shown == lines[count - len(shown):count], rows[-5:])
    js("window.__streamed = null; done(true);")

    # OSC 8 links of the agent's output: a click on a web link opens it in
    # the system's browser; a file link stays inert.
    opened_log = os.path.join(SCRATCH, 'opened-urls')
    opened = lambda: open(opened_log).read() if os.path.exists(opened_log) else ''
    send('link')
    check('the agent prints its links', wait_for("term().includes('WEBLINK')", 10), js('done(term());'))

    def click_text(word, ms):
        return js("""const span = [...document.querySelectorAll('.agent-term .xterm-rows span')]
                       .find(s => s.textContent.includes(%s));
                     if (!span) { done(false); return; }
                     const r = span.getBoundingClientRect();
                     const screen = document.querySelector('.agent-term .xterm-screen');
                     const at = {clientX: r.left + 4, clientY: r.top + r.height / 2, bubbles: true, button: 0};
                     screen.dispatchEvent(new MouseEvent('mousemove', at));
                     const started = Date.now();
                     const press = () => {
                       const over = screen.classList.contains('xterm-cursor-pointer');
                       if (!over && Date.now() - started < %d) { setTimeout(press, 50); return; }
                       screen.dispatchEvent(new MouseEvent('mousedown', at));
                       screen.dispatchEvent(new MouseEvent('mouseup', at));
                       screen.dispatchEvent(new MouseEvent('click', at));
                       done(over);
                     };
                     press();""" % (json.dumps(word), ms))
    click_text('FILELINK', 1000)
    check('the web link is a link', click_text('WEBLINK', 5000) is True)
    check('a click on a web link opens it', wait_until(lambda: 'https://example.org/osc' in opened(), 10), opened())
    check('a file link opens nothing', 'passwd' not in opened(), opened())
    js("seg(0).click(); done(true);")

    # A reload, as the language switch does: the pinned tab comes back
    # attached to the agent that still runs, its screen replayed; no second
    # agent starts.
    check('after the reload the tab comes back awake',
          reload_page('pl') and wait_for("agentTab() && !document.querySelector('.sleep')", 10))
    js("agentTab().click(); done(true);")
    check('the tab shows the running agent\'s last screen again',
          wait_for("term().includes('You chose: link') && term().includes('WEBLINK')", 15), js('done(term());'))
    check('no second agent starts', len(pids()) == 2 and alive(first[0]), pids())
    send('again')
    check('the reattached terminal reaches the same agent',
          wait_until(lambda: any('again' in a for a in answers()), 10), answers())
    check('still one agent', len(pids()) == 2, pids())
    js("agentTab().querySelector('.tab-x').click(); done(true);")
    check('closing the tab ends its agent', wait_until(lambda: not alive(first[0]), 10), first)

    # An agent that ends at once (Claude Code offline): the chat says so with
    # its last terminal lines, and a message typed then stays in the input.
    open(os.path.join(HOME, 'claude-offline'), 'w').close()
    check('an agent that cannot start is resumed in the chat view', open_agent_tab('simplified'))
    check('the chat shows that it ended, with its last lines',
          wait_for("(document.querySelector('.sc-ended') || {textContent: ''}).textContent"
                   ".includes('Unable to connect to API')", 10),
          js("done(document.querySelector('.sc').innerText);"))
    send('are you there?')
    # The page answers a send to an ended agent by keeping the text and
    # saying so; wait for that answer rather than for a time.
    wait_for("document.querySelector('.sc-input textarea').value === 'are you there?'", 5)
    check('a message to the ended agent stays in the input',
          js("done(document.querySelector('.sc-input textarea').value);") == 'are you there?'
          and not any('are you there' in a for a in answers()), answers())
    os.remove(os.path.join(HOME, 'claude-offline'))
finally:
    session.close()
check('no agent outlives the program', wait_until(lambda: not any(alive(pid) for pid in pids()), 10), pids())

# The real Claude Code from npm: its first screen in the terminal.
if REAL:
    install_runtime(REAL)
    session = Session(PROGRAM, ['--automation'], helpers=HELPERS)
    js, wait_for = session.script, session.wait_for
    try:
        wait_for("document.querySelector('.side .nav-row.project')", 15)
        open_agent_tab('raw')
        check('the real claude shows its first screen',
              wait_for("/Claude Code|Welcome/.test(term())", 40), js('done(term());'))
    finally:
        session.close()
else:
    print('SKIP the real claude: not installed (tools/npm)')

print('%d failed' % len(check.failures) if check.failed else 'all agent page checks passed')
sys.exit(1 if check.failed else 0)
