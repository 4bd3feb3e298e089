"""State the page tests and screenshots add to their copy of the fixture
workspace at run time, where it must be recent: a pending digest proposal
of "Raport roczny" with four facts from the user's sessions and one task
marked done (facts older than the review window are not offered)."""
import json
import os
import time

PROPOSAL_ID = 'raport-roczny-digest'
FACTS = [
    {'statement': 'Drukarnia Nowa needs the final PDF two weeks before printing.', 'kind': 'fact',
     'importance': 0.8, 'quote': 'They said two weeks, no less.', 'sid': 's-7f1a', 'label': 'Session of 15 Dec'},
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


def write_digest_proposal(root, now=None):
    now = int(now if now is not None else time.time())
    folder = os.path.join(root, '.mervoline', 'memory', 'pending-digest')
    os.makedirs(folder, exist_ok=True)
    proposal = {'id': PROPOSAL_ID, 'project': 'Raport roczny', 'date': 'd%d' % (now // 86400),
                'created_secs': now - 3600,
                'reply': {'journal': None, 'status_suggestions': SUGGESTIONS, 'facts': FACTS}, 'decisions': {}}
    path = os.path.join(folder, PROPOSAL_ID + '.json')
    with open(path, 'w') as f:
        json.dump(proposal, f, indent=2, ensure_ascii=False)
    return path
