#!/usr/bin/env python3
"""Page tests of the knowledge sources card and the knowledge tab in the
program's own WebKitGTK view, against the real back end on the fixture
workspace and a fake portal (a standard-library HTTP server on 127.0.0.1).
Run by knowledge_pages.sh:

    knowledge_pages.py <mervoline executable> <scratch folder>

The checks: a collection toggled on in the sources card is stored and
synced into the workspace; its tab opens on its pages, where a paragraph
report reaches the portal and shows as reported; in the chat a question is
answered with a citation that highlights its card; a question to a paused
assistant shows the pause, is asked again and then answered; a card edited
here that the team changed too keeps the local edit, says so on its card and
shows the team's text.
"""
import json
import os
import sys
import threading
import time

from webkit_session import Checks, PortalHandler, Session, serve_portal, sign_in, wait_until, with_portal, write_config

PROGRAM, SCRATCH = sys.argv[1], sys.argv[2]
HOME = os.path.join(SCRATCH, 'home')
CONFIG = os.path.join(HOME, '.config', 'io.mervoline.desktop')
ROOT = os.path.join(HOME, 'Documents', 'mervoline-crewvault')
check = Checks()

MANIFEST = {'teams': [{'id': 5, 'name': 'Fundacja', 'slug': 'fundacja', 'collections': [
    {'id': 7, 'name': 'Granty', 'callbackId': 'cb7', 'cardCount': 3, 'lastModified': 'v1', 'status': 'processed'},
    {'id': 8, 'name': 'Archiwum', 'callbackId': 'cb8', 'cardCount': 0, 'lastModified': None, 'status': 'queued'}]}]}


def card(kid, title, kind, statement, queries=None):
    return {'knowledgeId': kid, 'title': title, 'knowledgeType': kind, 'statement': statement,
            'importanceScore': 0.5, 'confidenceScore': 0.9, 'governed': False, 'entities': None,
            'queryableAs': queries, 'sectionContext': 'Terminy', 'sourceDocuments': ['regulamin.pdf'],
            'pageNumbers': [3], 'updatedAt': '2026-12-01T10:00:00Z', 'createdAt': '2026-11-01T10:00:00Z'}


CARDS = {'collection': {'id': 7, 'name': 'Granty', 'callbackId': 'cb7'},
         'cards': [card('K-1', 'Wniosek składa koordynator', 'procedure', 'Wniosek składa koordynator projektu.'),
                   card('K-2', 'Termin naboru', 'fact', 'Nabór wniosków trwa do 31 marca.',
                        ['Kiedy jest termin?', 'Do kiedy nabór?']),
                   card('K-3', 'Wkład własny', 'insight', 'Wkład własny wynosi co najmniej 10%.')],
         'pagination': {'page': 1, 'limit': 500, 'totalCount': 3, 'hasNextPage': False}}
PAGES = {'collection': {'id': 7, 'name': 'Granty'}, 'pages': [{
    'id': 3, 'number': 1, 'title': 'Jak złożyć wniosek', 'slug': 'jak-zlozyc-wniosek', 'state': 'current',
    'version': {'number': 4, 'acceptedAt': '2026-12-10T09:00:00Z', 'acceptedBy': 'Ewa Lis'},
    'paragraphs': [
        {'index': 0, 'anchor': 'p-kto', 'heading': 'Kto składa', 'text': 'Wniosek składa koordynator projektu.',
         'linking': True, 'cards': [{'knowledgeId': 'K-1', 'title': 'Wniosek składa koordynator', 'type': 'procedure'}]},
        {'index': 1, 'anchor': 'p-kiedy', 'heading': 'Terminy', 'text': 'Nabór trwa do **31 marca**; zob. [regulamin](https://example.org/regulamin), '
                 '[plik](file:///etc/passwd) i <b>surowy</b>.',
         'linking': True, 'cards': [{'knowledgeId': 'K-2', 'title': 'Termin naboru', 'type': 'fact'}]}]}]}

store = {'feedback': [], 'asks': [], 'paused': 0}
lock = threading.Lock()


class Portal(PortalHandler):
    def do_GET(self):
        path = self.path.split('?')[0]
        if path == '/api/status':
            return self.answer(200, {'checks': {'db': 'ok'}, 'version': '9'})
        if path == '/api/v1/sync/manifest':
            return self.answer(200, MANIFEST)
        if path == '/api/v1/sync/collections/7/cards':
            return self.answer(200, CARDS)
        if path == '/api/v1/sync/collections/7/sources':
            return self.answer(200, {'sources': []})
        if path == '/api/v1/desktop/collections/7/pages':
            return self.answer(200, PAGES)
        return self.answer(404, {'error': 'not_found'})

    def do_POST(self):
        body = self.json_body()
        path = self.path.split('?')[0]
        if path == '/api/v1/desktop/pages/3/feedback':
            with lock:
                store['feedback'].append(body)
            return self.answer(201, {'id': 1})
        if path == '/api/v1/desktop/collections/7/ask':
            with lock:
                store['asks'].append(body)
                pause = 'wstrzyman' in body.get('question', '') and store['paused'] == 0
                if pause:
                    store['paused'] += 1
            if pause:
                until = time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(time.time() + 5))
                return self.answer(503, {'error': 'assistant_unavailable', 'until': until})
            return self.answer(200, {'answer': 'Nabór trwa do **31 marca**.', 'message_id': 77,
                                     'conversation_id': 'c-1',
                                     'sources': [{'card_id': 'K-2', 'title': 'Termin naboru', 'score': 0.8}]})
        return self.answer(404, {'error': 'not_found'})


portal, base = serve_portal(Portal)

write_config(CONFIG, dashboard_url=base, workspace_root=ROOT)
sign_in(CONFIG)

wrapper = with_portal(SCRATCH, PROGRAM, base)

HELPERS = """
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
const type = (sel, value) => { const e = document.querySelector(sel);
  const proto = e.tagName === 'TEXTAREA' ? HTMLTextAreaElement : HTMLInputElement;
  Object.getOwnPropertyDescriptor(proto.prototype, 'value').set.call(e, value);
  e.dispatchEvent(new Event('input', {bubbles: true})); };
const pane = () => [...document.querySelectorAll('.pane')].find(p => p.style.display !== 'none');
const inTab = (sel) => pane() && pane().querySelector(sel);
const byText = (sel, text) => [...(pane() || document).querySelectorAll(sel)].find(e => e.textContent.includes(text));
const invoke = (cmd, args) => window.webkit.messageHandlers.mervoline.postMessage({cmd, args: args || {}})
  .then(r => JSON.stringify(r), e => 'rejected: ' + e);
"""

session = Session(wrapper, ['--automation'], helpers=HELPERS)
if not session.sid:
    print('FAIL no WebDriver session:', session.reply)
    sys.exit(1)
js, wait_for = session.script, session.wait_for
collection = os.path.join(ROOT, '.mervoline', 'knowledge', 'Fundacja', 'Granty')


def config():
    with open(os.path.join(CONFIG, 'config.json')) as f:
        return json.load(f)


try:
    check('the dashboard starts', session.fresh_page({'mvl.locale': 'en', 'mvl.ctxOpen': '0'}))

    # The sources card: the team's collections, one toggled on and synced.
    js("go({kind: 'settings'}); done(true);")
    check('the sources card lists the team\'s collections',
          wait_for("document.querySelectorAll('.know-sources input[type=checkbox]').length === 2", 10),
          js("done(document.querySelector('.know-sources') && document.querySelector('.know-sources').textContent);"))
    check('a collection not processed yet shows its status',
          wait_for("document.querySelector('.know-sources').textContent.includes('waiting to be processed')"))
    js("document.querySelector('.know-sources input[data-collection=\"7\"]').click(); done(true);")
    synced = False
    for _ in range(100):
        if config().get('enabled_collection_ids') == [7] and os.path.isdir(collection) and \
                any(name.endswith('.md') for name in os.listdir(collection)):
            synced = True
            break
        time.sleep(0.2)
    check('the toggled collection is stored and mirrored into the workspace', synced,
          (config().get('enabled_collection_ids'), os.path.isdir(collection)))
    check('the card shows the collection as on once the sync has ended',
          wait_for("document.querySelector('.know-sources input[data-collection=\"7\"]').checked && "
                   "!document.querySelector('.know-sources input[data-collection=\"7\"]').disabled", 15))

    # The tab of the collection, from the side bar: it opens on its pages.
    check('the side bar lists the mirrored collection',
          wait_for("[...document.querySelectorAll('.side button, .side .nav-row')].some(e => e.textContent.includes('Granty'))", 10))
    js("[...document.querySelectorAll('.side button, .side .nav-row')].find(e => e.textContent.includes('Granty')).click(); done(true);")
    check('the tab opens on the page of the collection',
          wait_for("inTab('.kp-page') && inTab('.kp-page').textContent.includes('Jak złożyć wniosek')", 10))
    check('the header names the collection, its team and its cards',
          wait_for("inTab('.know-head').textContent.includes('Fundacja') && inTab('.know-head').textContent.includes('3 cards')"))
    check('the approval line names the approver and the date',
          wait_for("inTab('.kp-head').textContent.includes('Ewa Lis') && inTab('.kp-head').textContent.includes('10 Dec 2026')"))

    # Paragraphs are the portal's Markdown: emphasis and web links shown,
    # raw HTML as text, a file link no link.
    para = "inTab('.kp-para[data-anchor=\"p-kiedy\"]')"
    check('a paragraph shows its Markdown',
          wait_for(para + ".querySelector('strong') && " + para + ".querySelector('strong').textContent === '31 marca' && " +
                   para + ".querySelector('a[href=\"https://example.org/regulamin\"]')"),
          js("done(%s.innerHTML);" % para))
    check('a paragraph keeps raw HTML as text and makes no file link',
          js("done(!%s.querySelector('b') && %s.textContent.includes('<b>surowy</b>') && "
             "!%s.querySelector('a[href^=\"file\"]'));" % (para, para, para)) is True,
          js("done(%s.innerHTML);" % para))

    # A paragraph report.
    js("byText('.kp-para', 'Nabór trwa').querySelector('.kp-para-actions .btn').click(); done(true);")
    check('the report form opens under the paragraph', wait_for("inTab('.kp-report')"))
    js("""byText('.kp-report [role=radio]', 'Incorrect').click();
          type('.kp-report textarea', '  Termin przesunięto na kwiecień  ');
          setTimeout(() => { inTab('.kp-report .btn-primary').click(); done(true); }, 100);""")
    check('the reported paragraph shows as reported',
          wait_for("byText('.kp-para', 'Nabór trwa').textContent.includes('Reported') && !inTab('.kp-report')", 10))
    with lock:
        feedback = list(store['feedback'])
    check('the report reached the portal with its version, anchor, kind and trimmed comment',
          feedback == [{'anchor': 'p-kiedy', 'comment': 'Termin przesunięto na kwiecień', 'paragraphIndex': 1,
                        'type': 'incorrect', 'version': 4}], feedback)
    check('the report mark is stored for this page version',
          js("done(localStorage.getItem('mvl.pageReport.3.4.p-kiedy'));") == '1')

    # The chat: an answer with a citation that highlights its card.
    js("byText('[role=radio]', 'Chat').click(); done(true);")
    check('the chat view opens empty', wait_for("inTab('.kc')"))
    js("""type('.kc-compose textarea', 'Do kiedy trwa nabór?');
          setTimeout(() => { inTab('.kc-compose .btn-primary').click(); done(true); }, 100);""")
    check('the answer is shown with its citation',
          wait_for("inTab('.kc-assistant') && inTab('.kc-assistant').textContent.includes('31 marca') && "
                   "inTab('.kc-citations button')", 10))
    js("inTab('.kc-citations button').click(); done(true);")
    check('the citation opens the cards view with its card flashing',
          wait_for("inTab('.know-card--flash[data-card=\"K-2\"]')", 5))
    check('importance is written with the decimal point of an English page',
          js("done(inTab('[data-card=\"K-2\"]').textContent);").find('0.50') >= 0)

    # A paused assistant: shown as paused, asked again after the pause.
    js("byText('[role=radio]', 'Chat').click(); done(true);")
    wait_for("inTab('.kc-compose textarea')")
    js("""type('.kc-compose textarea', 'Czy asystent jest wstrzymany?');
          setTimeout(() => { inTab('.kc-compose .btn-primary').click(); done(true); }, 100);""")
    check('the paused answer says so', wait_for("inTab('.kc-paused')", 10),
          js("done(inTab('.kc-messages').textContent);"))
    check('the question is asked again after the pause and answered',
          wait_for("!inTab('.kc-paused') && [...pane().querySelectorAll('.kc-assistant')].length === 2", 30),
          js("done(inTab('.kc-messages').textContent);"))
    with lock:
        asks = list(store['asks'])
    check('the retry carries the first answer as history',
          len(asks) == 3 and asks[2]['chat_history'] == [['Do kiedy trwa nabór?', 'Nabór trwa do **31 marca**.']],
          asks)
    stored = json.loads(js("done(localStorage.getItem('mvl.knowChat.7'));") or '[]')
    check('the chat is stored with its four messages', len(stored) == 4, stored)

    # A card edited here that the team changed too.
    def card_file(kid):
        for name in os.listdir(collection):
            path = os.path.join(collection, name)
            if name.endswith('.md') and os.path.isfile(path) and ('id: ' + kid) in open(path, encoding='utf-8').read():
                return path
        return None
    edited = card_file('K-3')
    with open(edited, 'a', encoding='utf-8') as f:
        f.write('\nZmiana z tego komputera.\n')
    CARDS['cards'][2] = card('K-3', 'Wkład własny', 'insight', 'Wkład własny wynosi co najmniej 15%.')
    MANIFEST['teams'][0]['collections'][0]['lastModified'] = 'v2'
    js("invoke('trigger_sync').then(done);")
    team = os.path.join(collection, '.mervoline', 'team', os.path.basename(edited))
    check('the sync keeps the team\'s version beside the edited card', wait_until(lambda: os.path.exists(team), 20))
    check('the local edit stays', 'Zmiana z tego komputera.' in open(edited, encoding='utf-8').read())
    js("byText('[role=radio]', 'Cards').click(); done(true);")
    check('the card says the team changed it too',
          wait_for("inTab('[data-card=\"K-3\"] .know-card-team') && "
                   "inTab('[data-card=\"K-3\"]').textContent.includes('The team changed this card too')", 15),
          js("done(inTab('[data-card=\"K-3\"]') && inTab('[data-card=\"K-3\"]').textContent);"))
    check('a card not edited here has no such note', js("done(!inTab('[data-card=\"K-2\"] .know-card-team'));") is True)
    js("inTab('[data-card=\"K-3\"] .know-card-team button').click(); done(true);")
    check('the team\'s text can be read on the card',
          wait_for("inTab('[data-card=\"K-3\"] .know-card-team-text') && "
                   "inTab('[data-card=\"K-3\"] .know-card-team-text').textContent.includes('co najmniej 15%')", 10),
          js("done(inTab('[data-card=\"K-3\"]').textContent);"))
finally:
    session.close()
    portal.shutdown()

sys.exit(1 if check.failed else 0)
