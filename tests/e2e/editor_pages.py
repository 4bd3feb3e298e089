#!/usr/bin/env python3
"""Page tests of the editor page in the program's own WebKitGTK views,
against the real back end. Run by editor_pages.sh:

    editor_pages.py <mervoline executable> <scratch folder> [screenshot folder]

The fixture: a mirrored collection in the sync folder whose `.config` is a
file, holding a card with front matter (a key with an empty value among it)
and one earlier version in its history. The dashboard hands the card to the
editor page the way the knowledge tab's "Edit" does; the checks: typing is
saved after the pause with the front matter unchanged byte for byte, the
history under `.mervoline/history/<djb2 of the name>/` lists the save; a
version previews with marks and its restore is on disk and in the history;
a line saved into the card elsewhere is never overwritten by the page's
next save, which the page reports, keeping its text in the history; a
save that fails says "Not saved: …" until a later save succeeds; a card of the knowledge mirror (listed before the sync folder's) with lists,
a table, a quote and code opens from the list, and every save of an edit in
one of its blocks is the block editor's export of the whole document; the
back control shows the dashboard again. With a screenshot folder, the
page and its history are shot in English and Polish.
"""
import json
import os
import sys
import time

from webkit_session import Checks, Session, read, write, write_config, wait_until

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
SYNC = os.path.join(HOME, 'Documents', 'mervoline')
COLLECTION = os.path.join(SYNC, 'Fundacja', 'Procedury')
CARD = os.path.join(COLLECTION, 'onboarding.md')
FRONT = ('---\nid: k-17\ntype: procedure\nimportance: 0.8\nconfidence: 0.9\nreviewer:\n'
         'section: Zespół\n---\n')
BODY = '# Onboarding\n\nNew people get a laptop on the first day.\n\nThey meet the team on Monday.\n'
OLD_BODY = '# Onboarding\n\nNew people get a laptop in the first week.\n\nThey meet the team on Monday.\n'
# A card of the knowledge mirror, where the knowledge sync writes them:
# listed before the sync folder's, with blocks of every kind.
MIRRORED = os.path.join(ROOT, '.mervoline', 'knowledge', 'Fundacja', 'Podręcznik')
MIXED = os.path.join(MIRRORED, 'listy.md')
MIXED_FRONT = '---\nid: k-18\ntype: reference\n---\n'
MIXED_BODY = ('# Listy\n\nIntro paragraph.\n\n* one\n* two\n  * nested\n\n1. first\n2. second\n\n'
              '* [ ] task open\n* [x] task done\n\n> A quote\n\n```python\nprint(1)\n```\n\n'
              '| a | b |\n| - | - |\n| 1 | 2 |\n\nClosing *words* and **bold**.\n\n\n\nAfter an empty one.\n')
check = Checks()


def djb2(text):
    value = 5381
    for unit in text.encode('utf-16-le').decode('utf-16-le'):
        value = (value * 33 + ord(unit)) & 0xFFFFFFFF
    return '%x' % value


HISTORY = os.path.join(COLLECTION, '.mervoline', 'history', djb2('onboarding.md'))


def entries():
    try:
        return json.loads(read(os.path.join(HISTORY, 'entries.json')))['entries']
    except (OSError, ValueError, KeyError):
        return []


write(os.path.join(COLLECTION, '.config'), json.dumps({'callbackId': 'c-9'}))
write(CARD, FRONT + BODY)
write(os.path.join(COLLECTION, 'sources', 'handbook.md'), '# Handbook\n')
write(os.path.join(HISTORY, 'seed.md'), FRONT + OLD_BODY)
write(os.path.join(HISTORY, 'entries.json'), json.dumps({'resource': CARD, 'entries': [
    {'id': 'seed.md', 'timestamp': int(time.time() * 1000) - 3 * 86400 * 1000, 'source': 'user.save',
     'label': 'First draft'}]}, indent=2))
write(os.path.join(MIRRORED, '.config'), json.dumps({'callbackId': 'c-10'}))
write(MIXED, MIXED_FRONT + MIXED_BODY)
write_config(CONFIG, workspace_root=ROOT, sync_dir=SYNC)

session = Session(PROGRAM, ['--automation'])
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for


def editor_handle():
    for handle in session.at('GET', '/window/handles') or []:
        session.at('POST', '/window', {'handle': handle})
        if session.at('GET', '/url') == 'mervoline://app/editor.html':
            return handle
    return None


def hand_over(path):
    """What the knowledge tab's "Edit" does, from the dashboard."""
    session.at('POST', '/window', {'handle': dashboard})
    return js("""localStorage.setItem('mvl.editorOpen', %s);
      window.webkit.messageHandlers.mervoline.postMessage({cmd: 'switch_view', args: {view: 'files'}})
        .then(r => done(r), e => done('rejected: ' + e));""" % json.dumps(path))


OPEN = "document.querySelector('.file-item.active') && document.querySelector('.bn-editor') && " \
       "document.querySelector('.bn-editor').textContent.includes('first day')"

try:
    check('the dashboard starts', session.fresh_page({'mvl.locale': 'en', 'mvl.ctxOpen': '0'}))
    dashboard = session.at('GET', '/window')
    check('switch_view files', hand_over(CARD) == '{"ok":null}')
    editor = None
    for _ in range(40):
        editor = editor_handle()
        if editor:
            break
        time.sleep(0.25)
    check('the editor view shows its page', editor is not None)
    check('the handed-over card opens in the block editor', wait_for(OPEN, 15),
          js("done(document.body.innerText.slice(0, 400));"))
    check('the file list shows the collection, its cards and its sources',
          js("""done([...document.querySelectorAll('.team-label, .collection-label, .sources-label, .file-item')]
                 .map(e => e.textContent));""") ==
          ['Fundacja', 'Podręcznik', 'Listy', 'Procedury', 'Onboarding', 'Sources', 'handbook.md'])
    check('the badges show the front matter',
          js("done([...document.querySelectorAll('.meta-badge')].map(e => e.textContent));") ==
          ['Procedure', 'importance: 0.8', 'confidence: 0.9', 'Zespół'])
    time.sleep(1.5)
    check('opening saves nothing', read(CARD) == FRONT + BODY and len(entries()) == 1)

    # Typing, then the pause: one save with its history record.
    target = session.element('.bn-editor')
    session.at('POST', '/element/%s/click' % target, {})
    session.at('POST', '/element/%s/value' % target, {'text': ' Bring your own mug.'})
    saved = False
    for _ in range(40):
        if 'Bring your own mug.' in read(CARD):
            saved = True
            break
        time.sleep(0.25)
    text = read(CARD)
    check('the typed text is saved after the pause', saved, text)
    check('the front matter is kept byte for byte', text.startswith(FRONT), text[:200])
    check('the body is the rendered Markdown with the new text',
          text[len(FRONT):].startswith('# Onboarding\n\n') and ' Bring your own mug.' in text
          and 'They meet the team on Monday.' in text, text)
    time.sleep(0.5)
    listed = entries()
    check('the history beside the card lists the save, newest first',
          len(listed) == 2 and listed[0]['source'] == 'user.save' and listed[0]['label'] == 'Auto-save'
          and read(os.path.join(HISTORY, listed[0]['id'])) == text, listed)
    session.shoot(SHOTS, 'editor-page', 'en')

    # The history: preview the first draft as marks, then restore it.
    js("document.querySelector('.editor-history-toggle').click(); done(true);")
    check('the history panel lists the versions',
          wait_for("document.querySelectorAll('.version-row[data-version]').length === 2", 10))
    widths = js("done(['.editor-files', '.version-history', '.chat-panel'].map(s => "
                "Math.round(document.querySelector(s)?.getBoundingClientRect().width ?? -1)));")
    check('the file list, the history and the assistant are 240, 220 and 280 px wide', widths == [240, 220, 280], widths)
    js("document.querySelector('.version-row[data-version=\"seed.md\"]').click(); done(true);")
    check('the preview marks what was added and what was removed',
          wait_for("document.querySelector('ins[data-id]') && "
                   "document.querySelector('del[data-id]')", 10),
          js("done(document.querySelector('.bn-editor').innerHTML.slice(0, 600));"))
    check('the preview is read-only', js("done(document.querySelector('.bn-editor').contentEditable);") == 'false')
    session.shoot(SHOTS, 'editor-page-history', 'en')
    time.sleep(1.5)
    check('a preview saves nothing', read(CARD) == text)
    js("[...document.querySelectorAll('.version-actions button')][0].click(); done(true);")
    restored = False
    for _ in range(40):
        if read(CARD) == FRONT + OLD_BODY:
            restored = True
            break
        time.sleep(0.25)
    check('the restored version is on disk', restored, read(CARD))
    time.sleep(0.5)
    listed = entries()
    check('the restore is in the history',
          len(listed) == 3 and listed[0]['source'] == 'user.revert' and listed[0]['label'] == 'Restored: First draft'
          and read(os.path.join(HISTORY, listed[0]['id'])) == FRONT + OLD_BODY, listed)
    check('the editor shows the restored text',
          wait_for("document.querySelector('.bn-editor').textContent.includes('first week') && "
                   "!document.querySelector('.version-history')", 10))

    if SHOTS:
        js("localStorage.setItem('mvl.locale', 'pl'); localStorage.setItem('mvl.editorOpen', %s); "
           "location.reload(); done(true);" % json.dumps(CARD))
        time.sleep(0.5)
        check('the page opens the card again in Polish', wait_for(
            "document.querySelector('.editor-files-heading').textContent === 'Pliki' && "
            "document.querySelector('.bn-editor') && document.querySelector('.bn-editor').textContent.includes('first week')", 15))
        session.shoot(SHOTS, 'editor-page', 'pl')
        js("document.querySelector('.editor-history-toggle').click(); done(true);")
        wait_for("document.querySelectorAll('.version-row[data-version]').length === 3", 10)
        check('the Polish page shows the badges and the recorded labels in Polish',
              js("done([...document.querySelectorAll('.meta-badge')].map(e => e.textContent));") ==
              ['Procedura', 'waga: 0,8', 'pewność: 0,9', 'Zespół'] and
              'Przywrócono: First draft' in js("done(document.querySelector('.version-history').innerText);"),
              js("done(document.querySelector('.version-history').innerText);"))
        js("document.querySelectorAll('.version-row[data-version]')[1].click(); done(true);")
        wait_for("document.querySelector('ins[data-id]')", 10)
        session.shoot(SHOTS, 'editor-page-history', 'pl')
        js("localStorage.setItem('mvl.locale', 'en'); done(true);")

    # A line saved into the card elsewhere (the dashboard's document editor)
    # while the page has it open: the page's next save writes nothing over
    # it and says so; its text is kept in the history; the version on disk
    # loads on request, and saving goes on from there.
    js("if (document.querySelector('.version-history')) document.querySelector('.editor-history-toggle').click(); "
       "done(true);")
    wait_for("!document.querySelector('.version-history') && "
             "document.querySelector('.bn-editor').contentEditable === 'true'", 10)
    outside = read(CARD) + '\nA line from the document editor.\n'
    write(CARD, outside)
    target = session.element('.bn-editor')
    session.at('POST', '/element/%s/click' % target, {})
    session.at('POST', '/element/%s/value' % target, {'text': ' Typed meanwhile.'})
    check('the page says the card changed on disk',
          wait_for("document.querySelector('.editor-save-notice.changed .editor-overwrite')", 15),
          js("done(document.body.innerText.slice(0, 300));"))
    check('the line saved elsewhere is not overwritten', read(CARD) == outside, read(CARD))
    kept = wait_until(lambda: any('Typed meanwhile.' in read(os.path.join(HISTORY, e['id'])) for e in entries()))
    check('the typed text is kept in the history', kept, entries())
    js("document.querySelector('.editor-load-disk').click(); done(true);")
    check('the version on disk loads into the editor and the notice goes',
          wait_for("document.querySelector('.bn-editor').textContent.includes('A line from the document editor.') && "
                   "!document.querySelector('.editor-save-notice')", 10))
    target = session.element('.bn-editor')
    session.at('POST', '/element/%s/click' % target, {})
    session.at('POST', '/element/%s/value' % target, {'text': ' Then saved.'})
    saved = wait_until(lambda: 'Then saved.' in read(CARD))
    check('the next save goes through, keeping the other line',
          saved and 'A line from the document editor.' in read(CARD), read(CARD))

    # Again, and this time the page's text is chosen: it replaces the card.
    write(CARD, read(CARD) + '\nAnother outside line.\n')
    target = session.element('.bn-editor')
    session.at('POST', '/element/%s/click' % target, {})
    session.at('POST', '/element/%s/value' % target, {'text': ' Mine wins.'})
    wait_for("document.querySelector('.editor-save-notice.changed .editor-overwrite')", 15)
    js("document.querySelector('.editor-overwrite').click(); done(true);")
    overwritten = wait_until(lambda: 'Mine wins.' in read(CARD))
    check('"Overwrite" writes the page\'s text over the card and the notice goes',
          overwritten and 'Another outside line.' not in read(CARD)
          and wait_for("!document.querySelector('.editor-save-notice')", 10), read(CARD))

    # A save that fails (a folder stands where the card's temporary file
    # goes): the page says "Not saved: …", writes nothing, and keeps saying
    # so through the next failed save; once the folder is gone, the next
    # save goes through and the notice goes.
    blocker = os.path.join(COLLECTION, '.onboarding.md.tmp')
    os.makedirs(blocker)
    before = read(CARD)
    # The page may be in Polish here (after the screenshots).
    failed = ("document.querySelector('.editor-save-notice.failed') && "
              "/^(Not saved|Nie zapisano): .+/.test(document.querySelector('.editor-save-notice.failed').textContent)")

    def type_text(text):
        target = session.element('.bn-editor')
        session.at('POST', '/element/%s/click' % target, {})
        session.at('POST', '/element/%s/value' % target, {'text': text})

    def recorded(text):
        return wait_until(lambda: any(text in read(os.path.join(HISTORY, e['id'])) for e in entries()))

    type_text(' Blocked.')
    check('a failed save says "Not saved" with the reason', wait_for(failed, 15),
          js("done(document.body.innerText.slice(0, 300));"))
    check('the notice names what is in the way',
          'folder is in the way' in js("done(document.querySelector('.editor-save-notice').textContent);"),
          js("done(document.querySelector('.editor-save-notice').textContent);"))
    check('a failed save writes nothing', read(CARD) == before, read(CARD))
    type_text(' Still blocked.')
    check('the next failed save is tried (its text is in the history)', recorded('Still blocked.'), entries())
    check('the notice stays while saves fail', wait_for(failed, 5) and read(CARD) == before)
    os.rmdir(blocker)
    type_text(' Unblocked.')
    check('once the way is clear the next save goes through and the notice goes',
          wait_until(lambda: 'Unblocked.' in read(CARD)) and
          wait_for("!document.querySelector('.editor-save-notice')", 10), read(CARD))

    # A mirrored card with lists, a table and code: each save is the block
    # editor's own export of the whole document, also when only a changed
    # block is exported again.
    js("[...document.querySelectorAll('.file-item')].find(e => e.textContent === 'Listy').click(); done(true);")
    check('a card of the knowledge mirror opens from the list',
          wait_for("document.querySelector('.file-item.active') && "
                   "document.querySelector('.file-item.active').textContent === 'Listy' && "
                   "document.querySelector('.bn-editor').textContent.includes('task done')", 15))
    time.sleep(0.5)
    whole = ("const bn = document.querySelector('.ProseMirror').editor.schema.cached.blockNoteEditor; "
             "done(bn.blocksToMarkdownLossy(bn.document));")
    for block, typed in (('two', ' more'), ('After an empty one.', ' Again.'), ('first', ' step')):
        js("""const block = [...document.querySelectorAll('.bn-inline-content')].find(e => e.textContent === %s);
          document.querySelector('.bn-editor').focus();
          const range = document.createRange(); range.selectNodeContents(block); range.collapse(false);
          getSelection().removeAllRanges(); getSelection().addRange(range); setTimeout(() => done(true), 200);"""
           % json.dumps(block))
        keys = [{'type': kind, 'value': letter} for letter in typed for kind in ('keyDown', 'keyUp')]
        session.at('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': keys}]})
        session.at('DELETE', '/actions')
        for _ in range(40):
            if block + typed in read(MIXED):
                break
            time.sleep(0.25)
        time.sleep(0.3)
        text = read(MIXED)
        check('the mirrored card saved with "%s" is the whole export under its front matter' % typed.strip(),
              block + typed in text and text == MIXED_FRONT + js(whole), text)
    check('its history lives beside it in the mirror',
          os.path.isfile(os.path.join(MIRRORED, '.mervoline', 'history', djb2('listy.md'), 'entries.json')))

    # Back to the dashboard.
    js("document.querySelector('.editor-back').click(); done(true);")
    time.sleep(0.5)
    session.at('POST', '/window', {'handle': dashboard})
    check('the back control shows the dashboard again',
          wait_for("document.visibilityState === 'visible'", 10), js("done(document.visibilityState);"))
finally:
    session.close()

sys.exit(1 if check.failed else 0)
