"""State the page tests and screenshots add to their copy of the fixture
workspace at run time, where it must be recent: a pending digest proposal
of "Raport roczny" with a journal entry, four facts from the user's
sessions and one task marked done (facts older than the review window are
not offered); and the rest of the Inbox: a journal proposal of an agent
session, a fact and a file the team handed back, and a knowledge note a
colleague shared this week."""
import json
import os
import time

PROPOSAL_ID = 'raport-roczny-digest'
FACTS = [
    {'statement': 'Drukarnia Nowa needs the final PDF two weeks before printing.', 'kind': 'fact',
     'importance': 0.8, 'quote': 'They said two weeks, no less.', 'sid': 's-7f1a', 'label': 'sesja 15.12 10:00 · Claude Code'},
    {'statement': 'The finance figures come from the accounting export of January.', 'kind': 'fact',
     'importance': 0.6, 'quote': '', 'sid': 's-82c4',
     'corrects': ['k-12', 'k-40'],
     'corrected': [{'id': 'k-12', 'statement': 'Finance figures are typed in by hand'},
                   {'id': 'k-40', 'statement': 'The annual report uses the figures of the December board meeting'}]},
    {'statement': 'The board wants the report in Polish and English.', 'kind': 'decision',
     'importance': 0.7, 'quote': '', 'sid': 's-82c4'},
    {'statement': 'Photos of volunteers need their written consent.', 'kind': 'fact',
     'importance': 0.5, 'quote': '', 'sid': 's-9d03'},
]

# A task a session says is done (My tasks shows its agent hint).
SUGGESTIONS = [{'kind': 'task_done', 'path': 'wybrać zdjęcia do rozdziału o wolontariuszach', 'current': 'open',
                'suggested': 'done', 'reason': 'The photos were chosen in the session of 16 Dec.'}]

JOURNAL = ('Raport roczny: the printer needs the final PDF by 10 January; '
           'the photo chapter is complete.')


def write_digest_proposal(root, now=None):
    now = int(now if now is not None else time.time())
    folder = os.path.join(root, '.mervoline', 'memory', 'pending-digest')
    os.makedirs(folder, exist_ok=True)
    proposal = {'id': PROPOSAL_ID, 'project': 'Raport roczny', 'date': 'd%d' % (now // 86400),
                'created_secs': now - 3600,
                'reply': {'journal': JOURNAL, 'status_suggestions': SUGGESTIONS, 'facts': FACTS}, 'decisions': {}}
    path = os.path.join(folder, PROPOSAL_ID + '.json')
    with open(path, 'w') as f:
        json.dump(proposal, f, indent=2, ensure_ascii=False)
    return path


MEMORY_SESSION = '3f2b8c1e-5d4a-4e7b-9c21-7a6d0e9f1b42'
RETURNED_FACT = 'knowledge/drukarnia-papier.md'
RETURNED_FACT_TEXT = """---
kind: fact
visibility: team
shared_at: %d
captured: 2026-12-10
origin: inbox
---

Drukarnia Nowa prints the cover on 300 g paper.
"""
NEWS_FILE = 'ankieta-darczyncow.md'


def write_inbox_state(root, now=None):
    """The journal proposal, the returned fact and file fix of "Raport
    roczny" and a colleague's note in "Badania darczyńców"; the returned
    fact file's path."""
    now = int(now if now is not None else time.time())
    pending = os.path.join(root, '.mervoline', 'memory', 'pending')
    os.makedirs(pending, exist_ok=True)
    with open(os.path.join(pending, MEMORY_SESSION + '.json'), 'w') as f:
        json.dump({'session_id': MEMORY_SESSION, 'project': 'Raport roczny',
                   'cwd': os.path.join(root, 'Raport roczny'), 'created_at': now - 5400, 'date': '',
                   'title': 'Cover and paper for the annual report',
                   'topics': ['printing', 'cover'],
                   'decisions': ['Matte cover, 300 g', 'Print run of 400 copies'],
                   'artifacts': ['deliverables/okladka.htm'], 'status': 'in-progress',
                   'body': 'Compared three printers; Drukarnia Nowa is the cheapest for 400 copies.'},
                  f, indent=2, ensure_ascii=False)

    report = os.path.join(root, 'Raport roczny')
    os.makedirs(os.path.join(report, 'knowledge'), exist_ok=True)
    fact = os.path.join(report, RETURNED_FACT)
    with open(fact, 'w') as f:
        f.write(RETURNED_FACT_TEXT % (now - 5 * 86400))
    state = os.path.join(report, '.mervoline')
    os.makedirs(state, exist_ok=True)
    with open(os.path.join(state, 'shared-by-me.json'), 'w') as f:
        json.dump([RETURNED_FACT], f)
    at = time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(now - 86400))
    with open(os.path.join(state, 'curation-returned.json'), 'w') as f:
        json.dump([{'kind': 'fact', 'relPath': RETURNED_FACT, 'reason': 'Which offer is this from? Add the source.',
                    'at': at, 'by': 'Marta Wiśniewska', 'statement': 'Drukarnia Nowa prints the cover on 300 g paper.',
                    'card': None},
                   {'kind': 'fix', 'relPath': 'notes/pomysly.md', 'reason': 'Two ideas repeat the 2023 report; mark them.',
                    'at': at, 'by': None, 'statement': None, 'card': None}], f, indent=2, ensure_ascii=False)

    donors = os.path.join(root, 'Badania darczyńców', 'knowledge')
    os.makedirs(donors, exist_ok=True)
    with open(os.path.join(donors, NEWS_FILE), 'w') as f:
        f.write('---\nkind: fact\nvisibility: team\nauthor: Ewa Nowak\nshared_at: %d\n---\n\n'
                'Most donors answer the survey by phone, not online.\n' % (now - 2 * 86400))
    return fact
