#!/usr/bin/env python3
"""Screenshots of the dashboard's views, driven through WebKitWebDriver.

    screenshots.py <mervoline executable> <output folder>

Writes <view>-<locale>.png (the dashboard web view, 1280x800) for each view
below, first in English, then in Polish. `visit_views` brings up the same
views for other checks of each (accessibility.py).
"""
import json
import os
import sys
import time

from fixture_state import write_digest_proposal, write_inbox_state
from webkit_session import FAIL_COMMANDS, Session

# Opens the pinned agent tab, resumes it, picks the view and waits for the
# agent's prompt (in the terminal or as the chat's card).
AGENT = """
  const tab = [...document.querySelectorAll('.tab')].find(e => e.textContent.includes('Raport roczny'));
  tab.click();
  const view = '%s';
  const ready = () => view === 'raw'
    ? (document.querySelector('.xterm-rows') || {textContent: ''}).textContent.includes('open-items.md')
    : !!document.querySelector('.sc-decision') && (view !== 'context' || !!document.querySelector('.sctx'));
  const start = Date.now();
  const poll = () => (ready() || Date.now() - start > 15000) ? done(true) : setTimeout(poll, 200);
  const resume = () => {
    const button = document.querySelector('.sleep .btn-primary');
    if (button) { button.click(); poll(); }
    else if (Date.now() - start > 15000) done(false);
    else setTimeout(resume, 100);
  };
  resume();"""

# Name, then the script that brings the view up (it calls done()).
VIEWS = [
    ('today', "done(true);"),
    ('project-overview', "clickRow('Raport roczny'); done(true);"),
    ('project-files', "clickRow('Raport roczny'); setTimeout(() => { clickRow(SECTION_FILES); done(true); }, 300);"),
    ('archive-open', "clickArchive(); when(() => document.querySelector('.nav-archive + .nav-row.sub'));"),
    ('context-panel', "document.querySelector('.ctx-open').click(); done(true);"),
    # A pinned file opened from the panel: the file route, the recent list.
    ('file-open', """document.querySelector('.ctx-open').click();
      setTimeout(() => { document.querySelector('.ctx-pin-row').click(); done(true); }, 300);"""),
    ('file-context', """go({kind: 'file', path: PROJECT + '/STATUS.md'});
      setTimeout(() => { document.querySelector('.ctx-open').click(); done(true); }, 300);"""),
    ('project-board', """clickRow('Raport roczny'); setTimeout(() => {
      document.querySelector('.kboard').scrollIntoView(); done(true); }, 500);"""),
    # A board of 200 tasks: 120 in one column, shown in part.
    ('board-long', """patchReply('project_detail', (d) => { manyTasks(d.tasks.columns[0], 120); manyTasks(d.tasks.columns[1], 80); });
      clickRow('Raport roczny'); when(() => document.querySelector('.kcol-more'), (more) => more.scrollIntoView({block: 'center'}));"""),
    ('project-activity', "go({kind: 'project', path: PROJECT + '/_project.md', section: 'activity'}); done(true);"),
    ('add-task', """clickRow('Raport roczny'); setTimeout(() => {
      [...document.querySelectorAll('.pv-row')].find((r) => r.textContent.includes('TASKS.md'))
        .querySelector('.btn').click(); done(true); }, 500);"""),
    ('file-view', "go({kind: 'file', path: PROJECT + '/deliverables/szkic-raportu.md'}); done(true);"),
    ('file-comments', """go({kind: 'file', path: PROJECT + '/deliverables/szkic-raportu.md'});
      setTimeout(() => { [...document.querySelectorAll('.fv-actions .btn')][1].click(); done(true); }, 500);"""),
    ('html-preview', "go({kind: 'file', path: PROJECT + '/deliverables/okladka.htm'}); done(true);"),
    ('folder', "go({kind: 'folder', path: PROJECT}); done(true);"),
    ('editor', "go({kind: 'edit', path: PROJECT + '/deliverables/szkic-raportu.md'}); done(true);"),
    ('tasks', "clickRow(TASKS); done(true);"),
    ('tasks-long', "patchReply('all_tasks', (list) => manyTasks(list[0].tasks.columns[0], 180)); clickRow(TASKS); done(true);"),
    # A completed task gives the History its first entry.
    ('history', """clickRow(TASKS); setTimeout(() => {
      const box = document.querySelector('.task-check:not(:disabled)'); if (box) box.click();
      setTimeout(() => { clickRow(HISTORY); done(true); }, 800); }, 600);"""),
    ('inbox', "stubPortal(); clickRow(INBOX); done(true);"),
    # The facts from the user's sessions, the first one focused.
    ('inbox-facts', "stubPortal(); go({kind: 'inbox', focus: 'facts'}); done(true);"),
    # The user's work (digest entry and suggestion, a session's journal
    # proposal, a file to fix) and the facts handed back.
    ('inbox-work', "stubPortal(); clickRow(INBOX); showSection('#ib-work');"),
    ('inbox-returned', "stubPortal(); clickRow(INBOX); showSection('#ib-returned');"),
    # Notes routed by the judgement service, with the bulk button.
    ('inbox-routed', "stubPortal(JUDGE); clickRow(INBOX); showSection('#ib-notes');"),
    # A colleague's note in the news (an account is needed for them).
    ('inbox-news', """stubPortal(ACCOUNT); clickRow(INBOX);
      setTimeout(() => { window.__mvlEmit('memory-proposals-changed', null); showSection('#ib-news'); }, 400);"""),
    # Observations of the fixture's friction log; then one topic's sessions
    # open with one session's entries and one entry's evidence.
    ('friction', "go({kind: 'friction'}); done(true);"),
    ('friction-sessions', """go({kind: 'friction'}); setTimeout(() => {
      document.querySelector('.fr-topic .fr-toggle').click(); setTimeout(() => {
        document.querySelector('.fr-session-head .link').click(); setTimeout(() => {
          const entry = document.querySelector('.fr-entry.clickable'); if (entry) entry.click();
          entry && entry.scrollIntoView({block: 'center'}); done(true); }, 200); }, 200); }, 600);"""),
    ('capture', """document.querySelector('.tab-capture').click(); setTimeout(() => {
      const area = document.querySelector('.capture textarea');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, NOTE);
      area.dispatchEvent(new Event('input', {bubbles: true})); done(true); }, 200);"""),
    ('reports', "stubPortal(MANAGER); go({kind: 'reports', focus: '101'}); done(true);"),
    # The weekly report section of a project the user leads, with a draft.
    ('inbox-report', """stubPortal(PM_STUBS); localStorage.setItem('mvl.pmDraft:101:' + PM_WEEK,
      JSON.stringify({status: 'at_risk', reason: 'Zdjęcia od wolontariuszy spóźniają się o tydzień.'}));
      clickRow(INBOX); done(true);"""),
    # A team project without a local copy, and the preview of one of its files.
    # What the recipients of that report see.
    ('report-seen-as', """stubPortal(PM_STUBS); clickRow(INBOX);
      when(() => [...document.querySelectorAll('#ib-report-101 button.link')].find((b) => b.textContent.includes('Marek')),
           (link) => link.click());"""),
    # Today of a team manager: the requests waiting and this week's assessments.
    ('today-manager', "stubPortal(MANAGER); window.dispatchEvent(new Event('mvl-manager-overview')); when(() => document.querySelector('.today-manager'));"),
    # Asking a person of a shared project for a decision.
    ('ask-decision', """stubPortal(ASK); patchReply('project_detail', (d) => { d.meta.cloud_id = 101; d.meta.sharing = 'team'; d.meta.team_id = 5; });
      go({kind: 'project', path: PROJECT + '/_project.md'});
      when(() => document.querySelector('#pv-ask'), (b) => b.click());
      setTimeout(() => when(() => document.querySelector('.dr-dialog select option[value="3"]'), () => {
        type(document.querySelector('.dr-dialog select'), '3');
        type(document.querySelector('#dr-title'), 'Druk 500 egzemplarzy raportu');
        type(document.querySelector('#dr-ctx'), 'Oferta drukarni ważna do piątku; druga jest o 15% droższa.');
        type(document.querySelector('#dr-amount'), LOCALE === 'en' ? '12,400' : '12 400');
      }), 700);"""),
    # Failed reads: each view says what could not be read and offers a retry.
    ('tasks-failed', "failCommands(['all_tasks']); clickRow(TASKS); when(() => document.querySelector('.load-failed'));"),
    ('inbox-failed', """failCommands(['list_inbox', 'session_review']); stubPortal(); clickRow(INBOX);
      when(() => document.querySelector('.load-failed'));"""),
    ('project-failed', """failCommands(['project_detail'], 'file_unreadable: Permission denied (os error 13)');
      clickRow('Raport roczny'); when(() => document.querySelector('.load-failed'));"""),
    ('today-failed', """failCommands(['daily_overview']); clickRow(TASKS);
      setTimeout(() => { go({kind: 'today'}); when(() => document.querySelector('.load-failed')); }, 300);"""),
    ('history-failed', "failCommands(['activity_list']); clickRow(HISTORY); when(() => document.querySelector('.load-failed'));"),
    ('reports-failed', """failCommands(['manager_overview'], 'offline'); stubPortal(MANAGER);
      go({kind: 'reports'}); when(() => document.querySelector('.load-failed'));"""),
    # The secondary reads of Today, read again after a change: what runs in
    # the background (also the side bar's line), Kwel's state and the
    # workspace's file checks.
    ('today-secondary-failed', """failCommands(['background_overview', 'kwel_status', 'analyze_workspace']);
      window.__mvlEmit('background-changed', null); window.__mvlEmit('files-changed', null);
      when(() => document.querySelectorAll('.today .load-failed').length >= 3);"""),
    # The team's projects not in the workspace, read again after a sign-in.
    ('side-team-failed', """failCommands(['crew_list_remote'], 'offline'); stubPortal();
      when(() => document.querySelector('.side .side-failed'));"""),
    # The background analysis and the session review cards of the settings.
    ('settings-failed', """failCommands(['kwel_status', 'background_overview']); clickRow(SETTINGS);
      when(() => document.querySelector('.bg-card .load-failed'),
           () => document.querySelector('.bg-card').scrollIntoView({block: 'start'}));"""),
    # A board of 200 tasks (written before the view, see BEFORE) on the board
    # and in My tasks.
    ('tasks-200', "clickRow(TASKS); done(true);"),
    ('board-200', """go({kind: 'project', path: ROOT_PATH + '/Website relaunch/_project.md'});
      when(() => document.querySelector('.kboard'), (board) => board.scrollIntoView());"""),
    # A file that is gone offers nothing but to look again.
    ('file-gone', """go({kind: 'file', path: PROJECT + '/deliverables/usuniety-szkic.md'});
      when(() => document.querySelector('.fv-unreadable'));"""),
    # An empty project with curation on offers to read its agents' history.
    ('project-bootstrap', """patchReply('project_detail', (d) => { d.meta.curation = true; });
      go({kind: 'project', path: RESEARCH + '/_project.md'}); when(() => document.querySelector('.pv-bootstrap'));"""),
    ('glimpse', "stubPortal(); go({kind: 'glimpse', cloudId: 104, name: 'Kampania wiosenna'}); done(true);"),
    ('glimpse-file', """stubPortal(); go({kind: 'glimpse', cloudId: 104, name: 'Kampania wiosenna'});
      setTimeout(() => { document.querySelector('.gl-file').click(); done(true); }, 500);"""),
    ('settings', "clickRow(SETTINGS); done(true);"),
    # Signed out, the team projects card offers the sign-in.
    ('settings-signed-out', """clickRow(SETTINGS);
      when(() => document.querySelector('.settings-team-projects .btn-primary'),
           () => document.querySelector('.settings-team-projects').scrollIntoView({block: 'center'}));"""),
    # The access groups of an administrator's organization.
    ('settings-groups', """stubPortal(GROUPS); clickRow(SETTINGS);
      when(() => document.querySelector('.settings-group'), () => document.querySelector('.settings-groups').scrollIntoView());"""),
    ('create', """clickRow(LOCALE === 'en' ? 'New project' : 'Nowy projekt'); setTimeout(() => {
      const field = document.querySelector('.create-dialog input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'Kampania jesienna');
      field.dispatchEvent(new Event('input', {bubbles: true})); done(true); }, 200);"""),
    # A pinned agent tab resumed (the stand-in claude of tests/e2e/agent):
    # its terminal with the prompt, the chat view, the chat with its panel.
    ('agent-terminal', AGENT % 'raw'),
    ('agent-chat', AGENT % 'chat'),
    ('agent-context', AGENT % 'context'),
    # The organisation side of a project: a shared project's share row and
    # manager line, its people, the share dialog of a local project, the
    # access dialog and the manager picker (the portal's answers stubbed).
    ('project-sharing', "openShared(SHARED, () => document.querySelector('.pv-pm-line'));"),
    ('project-people', """openShared(SHARED, () => document.querySelector('.pv-people-chip'),
      (chip) => chip.click());"""),
    ('share-dialog', """stubPortal(SHARED); clickRow('Raport roczny');
      when(() => document.querySelector('.pv-people-chip'), (chip) => { chip.click();
        setTimeout(() => [...document.querySelectorAll('.pv-who .btn-primary')][0].click(), 300); });"""),
    ('access-dialog', """openShared(SHARED, () => document.querySelector('.pv-people-chip'), (chip) => { chip.click();
      setTimeout(() => document.querySelector('.pv-who .btn-primary').click(), 300); });"""),
    ('pm-picker', """openShared(SHARED, () => document.querySelector('.pv-pm-line .link'), (link) => link.click());"""),
    # A knowledge tab (pinned, its collection's answers stubbed): the chat
    # with a stored conversation, the pages, the cards; a free account's
    # locked view; the sources card of the settings.
    ('knowledge-chat', "openKnowledge(KNOW, 'Chat');"),
    ('knowledge-pages', "openKnowledge(KNOW, 'Pages');"),
    ('knowledge-cards', "openKnowledge(KNOW, 'Cards');"),
    ('knowledge-locked', "openKnowledge(Object.assign({}, KNOW, ACCOUNT), null);"),
    ('knowledge-sources', """stubPortal(KNOW); clickRow(SETTINGS);
      when(() => document.querySelector('.know-sources input[type=checkbox]'),
           () => document.querySelector('.know-sources').scrollIntoView());"""),
    # A document waiting for the user's review, against its saved version;
    # then accepted (undone again once the picture is taken).
    ('review', "openReview(false);"),
    ('review-decided', "openReview(true);"),
]

# The agent views' stored choices.
AGENT_STORAGE = {'agent-terminal': {'mvl.agentView': 'raw', 'mvl.sessionContext': '0'},
                 'agent-chat': {'mvl.agentView': 'simplified', 'mvl.sessionContext': '0'},
                 'agent-context': {'mvl.agentView': 'simplified', 'mvl.sessionContext': '1'}}

# Files pinned in the context panel (relative to the workspace), one of
# them gone from the disk.
ROOT = os.path.join(os.environ['HOME'], 'Documents', 'mervoline-crewvault')
PINS = ['Raport roczny/deliverables/szkic-raportu.md', 'Website relaunch/notes/kickoff.md',
        'Raport roczny/notes/spotkanie-zarzadu.md', 'inbox/stara-notatka.md']

KNOW_PATH = os.path.join(ROOT, '.mervoline', 'knowledge', 'Fundacja', 'Granty')
KNOW_TABS = [{'kind': 'knowledge', 'label': 'Granty', 'collectionPath': KNOW_PATH}]

AGENT_TABS = [{'kind': 'agent', 'label': 'Raport roczny', 'cwd': os.path.join(ROOT, 'Raport roczny'),
               'tool': 'claude'}]

HELPERS = """
const rows = () => [...document.querySelectorAll('.nav-row')];
const clickRow = (text) => { const r = rows().find(e => e.textContent.trim().startsWith(text)); if (r) r.click(); };
const clickArchive = () => { const r = document.querySelector('.nav-archive'); if (r && r.dataset.open !== 'true') r.click(); };
const LOCALE = localStorage.getItem('mvl.locale') || 'pl';
const SECTION_FILES = LOCALE === 'en' ? 'Files' : 'Pliki';
const TASKS = LOCALE === 'en' ? 'My tasks' : 'Moje zadania';
const INBOX = LOCALE === 'en' ? 'Inbox' : 'Skrzynka';
const SETTINGS = LOCALE === 'en' ? 'Settings' : 'Ustawienia';
const HISTORY = LOCALE === 'en' ? 'History' : 'Historia';
const go = (view) => { const state = {mvlView: view, depth: 1}; history.pushState(state, '');
                       window.dispatchEvent(new PopStateEvent('popstate', {state})); };
"""


# The portal's answers the reports page and the Inbox show (no portal runs
# here): replies to these commands are replaced in the page.
DAY = 86400
NOW = time.time()
def iso(offset_days):
    return time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(NOW + offset_days * DAY))
# The report project's next milestone, as its _project.md in the fixture
# names it.
MILESTONE = {'date': '2027-02-15', 'label': 'szkic do zarządu', 'state': 'planned'}
REQUEST = {'id': 7, 'revision': 1, 'status': 'open', 'title': 'Druk 500 egzemplarzy raportu',
           'context': 'Oferta drukarni ważna do piątku', 'amount': '12400.00', 'currency': None,
           'project': {'id': 101, 'name': 'Raport roczny'}, 'requester': {'name': 'Marek Nowak'},
           'addressee': {'userId': 1, 'name': 'Ewa Lis'}, 'createdAt': iso(-1),
           'can': {'accept': True, 'answer': True, 'withdraw': False, 'undo': False}}
OVERVIEW = {
    'groups': [{'name': 'Komunikacja'}, {'name': 'Fundraising'}],
    'week': time.strftime('%G-W%V', time.gmtime(NOW)), 'deadline': iso(2),
    'requestsToMe': [REQUEST],
    'projects': [
        {'id': 101, 'name': 'Raport roczny', 'pm': {'name': 'Ewa Lis'},
         # As the project's own report says: last week's assessment sent,
         # this week's a draft.
         'assessment': {'thisWeek': 'awaiting',
                        'last': {'status': 'on_track', 'sentAt': iso(-7),
                                 'week': time.strftime('%G-W%V', time.gmtime(NOW - 7 * DAY)),
                                 'reason': 'Dane finansowe zebrane.', 'author': {'name': 'Ewa Lis'}},
                        'history': [{'week': time.strftime('%G-W%V', time.gmtime(NOW - 14 * DAY)), 'status': 'at_risk'}]},
         'snapshot': {'observedAt': iso(0), 'complete': True, 'solo': False,
                      'data': {'tasks': {'done': 1, 'total': 5},
                               'milestones': [MILESTONE]}}},
        {'id': 102, 'name': 'Website relaunch', 'pm': {'name': 'Piotr Zieliński'},
         'assessment': {'thisWeek': 'awaiting', 'last': {'status': 'at_risk', 'sentAt': iso(-9)}, 'history': []},
         'snapshot': {'observedAt': iso(0), 'complete': True, 'solo': False, 'data': {'tasks': {'done': 1, 'total': 4}}}},
        {'id': 103, 'name': 'Badania darczyńców', 'pm': None,
         'assessment': {'thisWeek': 'paused', 'last': None, 'history': []}, 'snapshot': None},
    ],
}
GLIMPSE = {
    'project': {'name': 'Kampania wiosenna', 'status': 'active'}, 'access': 'viewer',
    'viewerVia': [{'groupName': 'Komunikacja'}],
    'people': [{'userId': 3, 'initials': 'MN', 'name': 'Marek Nowak'}, {'userId': 1, 'initials': 'EL', 'name': 'Ewa Lis'}],
    'lead': {'pm': {'name': 'Marek Nowak'}},
    'files': [{'relPath': 'README.md', 'sizeBytes': 1536, 'updatedAt': iso(-1), 'lastAuthor': {'name': 'Ewa Lis'}},
              {'relPath': 'deliverables/plakat.pdf', 'sizeBytes': 3145728, 'updatedAt': iso(-3), 'lastAuthor': None},
              {'relPath': 'deliverables/plan-kampanii.md', 'sizeBytes': 20000, 'updatedAt': iso(-2),
               'lastAuthor': {'name': 'Marek Nowak'}},
              {'relPath': 'notes/spotkanie.md', 'sizeBytes': 840, 'updatedAt': iso(-5), 'lastAuthor': None}],
    'nextCursor': None,
}
PREVIEW = {'relPath': 'README.md', 'sizeBytes': 1536, 'kind': 'text',
           'text': '# Kampania wiosenna\n\nPlan: plakaty w marcu, zbiórka online w kwietniu.\n'}
# The fixture's one identity: Ewa Lis of the team Fundacja, signed in on
# every view that shows the portal's answers (a view may stub another).
IDENTITY = {'id': 1, 'email': 'ewa@example.org', 'name': 'Ewa Lis', 'team_id': 5,
            'teams': [{'id': 5, 'name': 'Fundacja', 'slug': 'fundacja'}], 'role': 'member', 'groups': []}
# The request is Marek Nowak's to the user; the user asked no one.
STUBS = {'manager_overview': OVERVIEW, 'decision_requests': {'requests': [REQUEST], 'truncated': False},
         'decision_requests:from_me': {'requests': [], 'truncated': False},
         'project_view': GLIMPSE, 'project_view_file': PREVIEW, 'get_identity': IDENTITY}
WEEK = time.strftime('%G-W%V', time.gmtime(NOW))
PM_REPORT = {
    'project': {'name': 'Raport roczny'}, 'week': WEEK, 'deadline': iso(1), 'reminderAt': iso(0),
    'lead': {'pm': {'userId': 1, 'name': 'Ewa Lis'}},
    'recipients': [{'group': {'id': 1, 'name': 'Zarząd'}, 'recipient': {'userId': 3, 'name': 'Marek Nowak'}, 'since': iso(-30)},
                   {'group': {'id': 2, 'name': 'Fundraising'}, 'recipient': {'userId': 3, 'name': 'Marek Nowak'}, 'since': iso(-30)}],
    'thisWeek': {'week': WEEK, 'state': 'draft', 'revision': 2, 'status': None, 'unchanged': False, 'undoUntil': None},
    'last': {'week': time.strftime('%G-W%V', time.gmtime(NOW - 7 * DAY)), 'status': 'on_track', 'sentAt': iso(-7),
             'reason': 'Dane finansowe zebrane.', 'unchanged': False, 'author': {'name': 'Ewa Lis'}},
    'history': [], 'can': {'send': True, 'same': True, 'pause': True, 'undo': False},
    'snapshot': {'observedAt': iso(0), 'complete': True, 'solo': False, 'filesChanged': 6,
                 'data': {'tasks': {'todo': 3, 'doing': 1, 'review': 0, 'done': 1, 'other': 0, 'overdue': 1, 'openNoDue': 3, 'total': 5},
                          'milestones': [MILESTONE],
                          'deliverables': [{'path': 'deliverables/szkic-raportu.md', 'status': 'draft'}],
                          'discrepancies': {'confirmed': 0}, 'goal': None}},
    'managerSnapshot': {'observedAt': iso(0), 'complete': True, 'solo': False, 'filesChanged': 6,
                        'data': {'tasks': {'todo': 3, 'doing': 1, 'review': 0, 'done': 1, 'other': 0, 'overdue': 1,
                                           'openNoDue': 3, 'total': 5},
                                 'milestones': [MILESTONE],
                                 'deliverables': [{'path': 'deliverables/szkic-raportu.md', 'status': 'draft'}],
                                 'discrepancies': {'confirmed': 0},
                                 'goal': 'Raport roczny gotowy do druku przed walnym zgromadzeniem.'}},
    'openRequests': [{'title': 'Druk 500 egzemplarzy', 'addressee': {'name': 'Marek Nowak'}, 'createdAt': iso(-1)}],
}
PM_STUBS = dict(STUBS, project_report=PM_REPORT,
                workspace_folders=[{'name': name, 'path': os.path.join(ROOT, name), 'fileCount': 8, 'isProject': True,
                                    'status': 'active', 'sharing': 'active' if cloud else 'private', 'title': name,
                                    'brief': None, 'cloud_id': cloud}
                                   for name, cloud in (('Raport roczny', 101), ('Website relaunch', None))])
HELPERS += 'const PM_STUBS = %s; const PM_WEEK = %s;\n' % (json.dumps(PM_STUBS), json.dumps(WEEK))
HELPERS += """
const NOTE = 'Zadzwonić do drukarni w sprawie papieru z recyklingu.';
const stubPortal = (extra) => {
  const stubs = Object.assign({}, %s, extra || {}); const asked = new Map();
  document.addEventListener('mervoline:call', (e) => {
    try {
      const call = JSON.parse(e.detail);
      // A list of one box ("decision_requests:from_me") has a stub of its own.
      const box = call.message.cmd + ':' + ((call.message.args || {}).which || '');
      if (box in stubs) asked.set(call.id, box);
      else if (call.message.cmd in stubs) asked.set(call.id, call.message.cmd);
    } catch (x) {}
  });
  document.addEventListener('mervoline:reply', (e) => {
    if (e.__stub) return;
    const answer = JSON.parse(e.detail); const cmd = asked.get(answer.id);
    if (cmd === undefined) return;
    e.stopImmediatePropagation();
    const stub = new CustomEvent('mervoline:reply', {detail: JSON.stringify({id: answer.id, ok: true,
      reply: JSON.stringify({ok: stubs[cmd]})})});
    stub.__stub = true; document.dispatchEvent(stub);
  }, true);
  // A stubbed account is the one the side bar shows, as after a sign-in.
  if ('get_identity' in stubs) window.__mvlEmit('auth-changed', null);
  // The views that counted the decision requests before the stubs (and
  // found none) read them again, as after the portal answers again.
  if ('decision_requests' in stubs) window.dispatchEvent(new Event('mvl-decisions-to-me'));
};
""" % json.dumps(STUBS)
HELPERS += """
// Hands the page the back end's real answer to `cmd` after `change` edited it.
const patchReply = (cmd, change) => {
  const asked = new Set();
  document.addEventListener('mervoline:call', (e) => {
    try { const call = JSON.parse(e.detail); if (call.message.cmd === cmd) asked.add(call.id); } catch (x) {}
  });
  document.addEventListener('mervoline:reply', (e) => {
    if (e.__patched) return;
    const answer = JSON.parse(e.detail);
    if (!asked.has(answer.id) || !answer.ok) return;
    const reply = JSON.parse(answer.reply);
    if (!('ok' in reply)) return;
    e.stopImmediatePropagation();
    change(reply.ok);
    const patched = new CustomEvent('mervoline:reply', {detail: JSON.stringify(Object.assign({}, answer,
      {reply: JSON.stringify(reply)}))});
    patched.__patched = true; document.dispatchEvent(patched);
  }, true);
};
// Puts `count` more open tasks at the end of a board column.
const manyTasks = (column, count) => {
  for (let i = 1; i <= count; i++) {
    column.tasks.push({done: false, text: 'Zadanie ' + i, shown: 'Zadanie ' + i, assignee: null, tags: [],
                       priority: null, due: i % 7 === 0 ? '2027-01-' + String(1 + (i % 28)).padStart(2, '0') : null, links: []});
  }
};
// Calls done() once `test` holds (after `then` ran), or fails after 5 s.
const when = (test, then) => {
  const start = Date.now();
  const poll = () => {
    const found = test();
    if (found) { if (then) then(found); setTimeout(() => done(true), 300); }
    else if (Date.now() - start > 5000) done(false);
    else setTimeout(poll, 100);
  };
  poll();
};
// Types into a field the way a user does (the page's fields are controlled).
const type = (field, text) => {
  const proto = field.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype
    : field.tagName === 'SELECT' ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, text);
  field.dispatchEvent(new Event(field.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true}));
};
"""
HELPERS += FAIL_COMMANDS
HELPERS += 'const ROOT_PATH = %s;\n' % json.dumps(ROOT)
HELPERS += 'const PROJECT = %s;\n' % json.dumps(os.path.join(ROOT, 'Raport roczny'))
HELPERS += 'const RESEARCH = %s;\n' % json.dumps(os.path.join(ROOT, 'Badania darczyńców'))
# A manager of two groups (Today's manager section), and the people a
# request for a decision can go to.
MANAGER = {'get_identity': PM_STUBS['get_identity']}
ASK = dict(MANAGER, project_lead={'lead': {'pm': {'userId': 1, 'name': 'Ewa Lis'}},
                                  'candidates': [{'userId': 3, 'name': 'Marek Nowak'},
                                                 {'userId': 4, 'name': 'Piotr Zieliński'},
                                                 {'userId': 1, 'name': 'Ewa Lis'}]},
           project_report=PM_REPORT)
HELPERS += 'const MANAGER = %s;\nconst ASK = %s;\n' % (json.dumps(MANAGER), json.dumps(ASK))
# The judgement service as enabled, sending every note to a task of the report.
JUDGE = {'kwel_status': {'enabled': True, 'mode': 'kwel', 'region': 'eu', 'notice': False, 'noticeShown': True},
         'kwel_decide': {'kind': 'note_kind', 'confidence': 0.92, 'decisionId': 'd-1',
                         'result': {'kind': 'task', 'project': {'id': 'Raport roczny', 'confidence': 0.88}}}}
# The fixture's user with a free account (no team yet).
ACCOUNT = {'get_identity': {'id': 1, 'email': 'ewa@example.org', 'name': 'Ewa Lis', 'team_id': 0, 'teams': [],
                            'role': None, 'groups': []}}
HELPERS += 'const JUDGE = %s;\nconst ACCOUNT = %s;\n' % (json.dumps(JUDGE), json.dumps(ACCOUNT))
# The team's collections on the portal.
MANIFEST = {'teams': [{'id': 5, 'name': 'Fundacja', 'slug': 'fundacja', 'collections': [
    {'id': 7, 'name': 'Granty', 'callbackId': 'cb7', 'cardCount': 7, 'lastModified': None, 'status': 'processed'},
    {'id': 8, 'name': 'Procedury kadrowe', 'callbackId': 'cb8', 'cardCount': 42, 'lastModified': None,
     'status': 'processed'},
    {'id': 9, 'name': 'Archiwum 2024', 'callbackId': 'cb9', 'cardCount': 0, 'lastModified': None,
     'status': 'queued'}]}]}
# The administrator's settings: the other cards that ask the portal answer
# for the same signed-in account.
GROUPS = {'get_identity': dict(PM_STUBS['get_identity'], role='ADMINISTRATOR'),
          'crew_list_remote': [], 'fetch_manifest': MANIFEST,
          'crew_groups': {'groups': [
              {'id': 1, 'name': 'Zarząd', 'grantCount': 4, 'members': [{'userId': 1, 'isManager': True},
                                                                     {'userId': 3, 'isManager': False}]},
              {'id': 2, 'name': 'Fundraising', 'grantCount': 2, 'members': [{'userId': 4, 'isManager': True}]},
              {'id': 3, 'name': 'Wolontariat', 'grantCount': 0, 'members': []}]},
          'crew_org_members': {'members': [{'id': 1, 'name': 'Ewa Lis', 'email': 'ewa@example.org'},
                                           {'id': 3, 'name': 'Marek Nowak', 'email': 'marek@example.org'},
                                           {'id': 4, 'name': None, 'email': 'piotr.zielinski@example.org'}]},
          'report_recipients': {'recipients': [{'group': {'id': 1}, 'recipient': {'userId': 3, 'name': 'Marek Nowak'}}],
                                'canManage': True}}
HELPERS += 'const GROUPS = %s;\n' % json.dumps(GROUPS)
SHARED = dict(GROUPS, get_identity=dict(PM_STUBS['get_identity']),
              desktop_project_people={'me': {'userId': 1, 'access': 'editor', 'pm': True, 'deputy': False, 'recipient': False},
                                      'people': [{'userId': 1, 'name': 'Ewa Lis', 'initials': 'EL', 'owner': True, 'pm': True,
                                                  'deputy': False, 'via': 'owner'},
                                                 {'userId': 3, 'name': 'Marek Nowak', 'initials': 'MN', 'owner': False,
                                                  'pm': False, 'deputy': True, 'via': 'group'},
                                                 {'userId': 4, 'name': 'Piotr Zieliński', 'initials': 'PZ', 'owner': False,
                                                  'pm': False, 'deputy': False, 'via': 'user'}],
                                      'recipients': [], 'canInvite': True},
              project_lead={'lead': {'pm': {'userId': 1, 'name': 'Ewa Lis'}}, 'can': {'setLead': True},
                            'candidates': [{'userId': 1, 'name': 'Ewa Lis'}, {'userId': 3, 'name': 'Marek Nowak'},
                                           {'userId': 4, 'name': 'Piotr Zieliński'}]},
              project_report=PM_REPORT,
              crew_project_grants={'grants': [{'kind': 'group', 'groupId': 1}, {'kind': 'user', 'userId': 4}]})
HELPERS += 'const SHARED = %s;\n' % json.dumps(SHARED)
HELPERS += """
// The report project as shared with the user's organisation (cloud id 101),
// its portal answers stubbed; calls `then` with what `test` finds.
const openShared = (stubs, test, then) => {
  stubPortal(stubs);
  patchReply('project_detail', (d) => { d.meta.sharing = 'team'; d.meta.team_id = 5; d.meta.cloud_id = 101;
                                         d.meta.owner_user_id = 1; });
  go({kind: 'project', path: PROJECT + '/_project.md'});
  when(test, then);
};
"""
HELPERS += """
const showSection = (selector) => {
  const start = Date.now();
  const poll = () => {
    const section = document.querySelector(selector);
    if (section) { section.scrollIntoView(); setTimeout(() => done(true), 300); }
    else if (Date.now() - start > 5000) done(false);
    else setTimeout(poll, 100);
  };
  poll();
};
"""

# The knowledge tab's collection, pages and stored chat (no portal runs here).
def know_card(kid, title, kind, statement, importance, queries=None, source='regulamin-2026.pdf'):
    return {'id': kid, 'title': title, 'cardType': kind, 'statement': statement, 'importance': importance,
            'confidence': 0.86, 'governed': False, 'source': source, 'queries': queries or [],
            'section': 'Nabór 2026', 'path': os.path.join(KNOW_PATH, kid + '.md')}
KNOW_CARDS = [
    know_card('G-101', 'Wniosek składa koordynator', 'procedure',
              'Wniosek w imieniu fundacji składa koordynator projektu przez generator wniosków, po akceptacji zarządu.',
              0.9, ['Kto składa wniosek?', 'Jak złożyć wniosek?']),
    know_card('G-102', 'Termin naboru', 'fact', 'Nabór wniosków trwa od 1 lutego do 31 marca 2026 r.', 0.85,
              ['Kiedy jest termin?', 'Do kiedy nabór?', 'Czy termin można przedłużyć?', 'Kiedy wyniki?',
               'Od kiedy nabór?', 'Czy nabór jest ciągły?']),
    know_card('G-103', 'Wkład własny', 'fact', 'Wkład własny wynosi co najmniej 10% kosztów projektu; może być '
              'wniesiony w formie pracy wolontariuszy, wycenionej według stawek z regulaminu konkursu, albo '
              'środkami finansowymi z innych źródeł niż dotacje publiczne. Wycenę pracy dokumentuje się '
              'porozumieniami i kartami czasu pracy.', 0.7),
    know_card('G-104', 'Grant a dotacja', 'comparison', 'Grant z funduszu regrantingowego rozlicza się prościej '
              'niż dotację z budżetu gminy: bez faktur, na podstawie sprawozdania merytorycznego.', 0.5),
    know_card('G-105', 'Ocena formalna', 'concept', 'Ocena formalna sprawdza kompletność wniosku i termin złożenia.',
              0.5),
    know_card('G-106', 'Wnioski z poprzedniej edycji', 'insight', 'Najwyżej oceniano projekty z wolontariatem '
              'seniorów i współpracą ze szkołami.', 0.45),
    know_card('G-107', 'Regulamin konkursu', 'reference', 'Pełny regulamin konkursu grantowego 2026.', 0.3,
              source='regulamin-2026.pdf'),
]
KNOW_COLLECTION = {'team': 'Fundacja', 'name': 'Granty', 'collectionId': 7, 'path': KNOW_PATH,
                   'lastSync': iso(-0.05), 'cards': KNOW_CARDS}
KNOW_PAGES = {'collectionId': 7, 'collectionName': 'Granty', 'teamId': 5, 'fetchedAt': int(NOW), 'pages': [
    {'id': 3, 'number': 1, 'title': 'Jak złożyć wniosek o grant', 'slug': 'jak-zlozyc-wniosek', 'state': 'current',
     'file': 'jak-zlozyc-wniosek.md',
     'version': {'number': 4, 'acceptedAt': iso(-12), 'acceptedBy': 'Ewa Lis'},
     'paragraphs': [
         {'index': 0, 'anchor': 'kto', 'heading': 'Kto składa wniosek', 'linking': True,
          'text': 'Wniosek w imieniu fundacji składa koordynator projektu, po akceptacji zarządu. Zarząd '
                  'zatwierdza budżet i harmonogram na swoim comiesięcznym posiedzeniu.',
          'cards': [{'knowledgeId': 'G-101', 'title': 'Wniosek składa koordynator', 'type': 'procedure'}]},
         {'index': 1, 'anchor': 'kiedy', 'heading': 'Terminy', 'linking': True,
          'text': 'Nabór trwa od 1 lutego do 31 marca 2026 r. Wnioski złożone po terminie nie są oceniane.',
          'cards': [{'knowledgeId': 'G-102', 'title': 'Termin naboru', 'type': 'fact'},
                    {'knowledgeId': 'X-9', 'title': 'Kalendarz funduszu', 'type': 'fact'}]},
         {'index': 2, 'anchor': 'wklad', 'heading': 'Terminy', 'linking': True,
          'text': 'Do wniosku dołącza się wycenę wkładu własnego, w tym pracy wolontariuszy.',
          'cards': [{'knowledgeId': 'G-103', 'title': 'Wkład własny', 'type': 'fact'}]}]},
    {'id': 4, 'number': 2, 'title': 'Rozliczenie grantu', 'slug': 'rozliczenie', 'state': 'stale',
     'version': {'number': 2, 'acceptedAt': iso(-40), 'acceptedBy': 'Ewa Lis'}, 'paragraphs': []}]}
KNOW_IDENTITY = IDENTITY
KNOW = {'list_knowledge': [KNOW_COLLECTION], 'knowledge_pages': KNOW_PAGES, 'get_identity': KNOW_IDENTITY,
        'fetch_manifest': MANIFEST}
KNOW_CHAT = [
    {'role': 'user', 'text': 'Do kiedy trwa nabór wniosków?'},
    {'role': 'assistant', 'text': 'Nabór trwa od **1 lutego do 31 marca 2026 r.** Wnioski złożone po terminie '
     'nie są oceniane, więc warto wysłać wniosek kilka dni wcześniej.', 'question': 'Do kiedy trwa nabór wniosków?',
     'messageId': 77, 'conversationId': 'c-1', 'cardIds': ['G-102'], 'minScore': 0.81,
     'citations': [{'id': 'G-102', 'title': 'Termin naboru', 'document': 'regulamin-2026.pdf', 'pages': [3]},
                   {'id': None, 'title': None, 'document': 'Kalendarz funduszu', 'pages': []}]},
    {'role': 'user', 'text': 'Kto podpisuje wniosek?'},
    {'role': 'assistant', 'text': 'Wniosek składa koordynator projektu po akceptacji zarządu.',
     'question': 'Kto podpisuje wniosek?', 'messageId': 78, 'conversationId': 'c-1', 'cardIds': ['G-101'],
     'minScore': 0.74, 'rated': 'up',
     'citations': [{'id': 'G-101', 'title': 'Wniosek składa koordynator', 'document': None, 'pages': []}]},
]
HELPERS += 'const KNOW = %s;\nconst KNOW_CHAT = %s;\n' % (json.dumps(KNOW), json.dumps(KNOW_CHAT))
HELPERS += """
// Opens the pinned knowledge tab with the stubbed answers and picks a view.
const openKnowledge = (stubs, view) => {
  localStorage.setItem('mvl.knowChat.7', JSON.stringify(KNOW_CHAT));
  stubPortal(stubs);
  window.__mvlEmit('sync-complete', null);
  const tab = [...document.querySelectorAll('.tab')].find(e => e.textContent.includes('Granty'));
  tab.click();
  const label = view === null ? null
    : {Chat: LOCALE === 'en' ? 'Chat' : 'Czat', Pages: LOCALE === 'en' ? 'Pages' : 'Strony',
       Cards: LOCALE === 'en' ? 'Cards' : 'Karty'}[view];
  when(() => view === null ? document.querySelector('.know-locked')
         : [...document.querySelectorAll('.know-head [role=radio]')].find(b => b.textContent === label),
       (b) => { if (view !== null) b.click(); });
};
"""

# The review: the fixture's draft asked for the user's review, against a
# saved version with other words and one paragraph more.
REVIEW_PATH = os.path.join(ROOT, 'Raport roczny', 'deliverables', 'szkic-raportu.md')
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fixtures', 'dashboard-workspace',
                       'Raport roczny', 'deliverables', 'szkic-raportu.md'), encoding='utf-8') as f:
    REVIEW_TEXT = f.read()
REVIEW_CURRENT = REVIEW_TEXT.replace('status: draft', 'status: review\nreviewer: "@ewa"\nreview_requested: %s'
                                     % time.strftime('%Y-%m-%d', time.localtime(NOW - 2 * DAY)))
REVIEW_OLD = REVIEW_TEXT.replace('wzrosły o 18 procent', 'wzrosły o 12 procent') + \
    '\n## Podziękowania\nDziękujemy wszystkim darczyńcom.\n'
REVIEW_STUBS = {'get_identity': KNOW_IDENTITY,
                'file_history': [{'id': 'v1', 'ts': int(NOW - 5 * 3600), 'source': 'edited', 'author': 'ola',
                                  'size': 1, 'hash': 'a'}],
                'read_version': REVIEW_OLD, 'read_comments': [],
                # The note sent with the decision, as the page's stubbed
                # account writes it.
                'add_comment': {'id': 'c-1', 'author_id': 1, 'author_name': 'Ewa Lis',
                                'text': 'Skąd ta liczba? Dodaj źródło.', 'status': 'active',
                                'created_at': int(NOW), 'updated_at': int(NOW),
                                'anchor': 'Przychody z darowizn wzrosły o 18 procent.', 'resolved_by': None,
                                'md_rel_path': 'deliverables/szkic-raportu.md'}}
HELPERS += 'const REVIEW_PATH = %s;\nconst REVIEW_STUBS = %s;\nconst REVIEW_CURRENT = %s;\n' % (
    json.dumps(REVIEW_PATH), json.dumps(REVIEW_STUBS), json.dumps(REVIEW_CURRENT))
HELPERS += """
const openReview = (decide) => {
  stubPortal(REVIEW_STUBS);
  document.addEventListener('mervoline:reply', (e) => {
    if (e.__stub) return;
    try {
      const answer = JSON.parse(e.detail); const reply = JSON.parse(answer.reply);
      if (typeof reply.ok === 'string' && reply.ok.includes('Raport roczny 2024')) {
        reply.ok = REVIEW_CURRENT; answer.reply = JSON.stringify(reply);
        Object.defineProperty(e, 'detail', {value: JSON.stringify(answer)});
      }
    } catch (x) {}
  }, true);
  localStorage.setItem('mvl.reviewNotes:' + REVIEW_PATH, JSON.stringify([
    {anchor: 'Przychody z darowizn wzrosły o 18 procent.', text: 'Skąd ta liczba? Dodaj źródło.'}]));
  go({kind: 'review', path: REVIEW_PATH});
  when(() => document.querySelector('.rv-decision .btn-primary'), (b) => { if (decide) b.click(); });
};
"""
def many_tasks(root):
    """Website relaunch's board with 180 open tasks in one column and 20 done."""
    lines = ['# Tasks', '', '## Todo']
    lines += ['- [ ] task %d of the relaunch `@ewa`' % n for n in range(1, 181)]
    lines += ['', '## Done'] + ['- [x] finished task %d' % n for n in range(1, 21)]
    with open(os.path.join(root, 'Website relaunch', 'TASKS.md'), 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


# What a view needs on the disk before it comes up (undone before the next).
BEFORE = {'tasks-200': many_tasks, 'board-200': many_tasks}

# An agent started by a view is stopped before the next one, so that no
# later view (or the other language's) shows its tab or what it left behind.
STOP_AGENTS = """
  const call = (cmd, args) => window.webkit.messageHandlers.mervoline.postMessage({cmd, args})
    .then((reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply).ok);
  const stopAll = (tries) => call('agent_list', {}).then((listed) => {
    const agents = (listed || []).filter((agent) => agent.running);
    if (agents.length === 0) return done(true);
    if (tries === 0) return done(false);
    return Promise.all(agents.map((agent) => call('agent_stop', {id: agent.id}).catch(() => null)))
      .then(() => new Promise((resolve) => setTimeout(resolve, 200)))
      .then(() => stopAll(tries - 1));
  }, () => done(false));
  stopAll(50);"""

AFTER = {**{name: STOP_AGENTS for name in AGENT_STORAGE}, 'review-decided': """
  const undo = [...document.querySelectorAll('.rv-decision .link')].at(-1); if (undo) undo.click();
  setTimeout(() => window.webkit.messageHandlers.mervoline.postMessage({cmd: 'set_file_status',
    args: {path: REVIEW_PATH, status: 'draft'}}).then(() => done(true), () => done(false)), 800);"""}

# MVL_SHOTS=name,name takes only those views.
if os.environ.get('MVL_SHOTS'):
    VIEWS = [view for view in VIEWS if view[0] in os.environ['MVL_SHOTS'].split(',')]


def workspace_files(root):
    """Every file beneath the workspace, by its path, with its bytes."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, 'rb') as f:
                    files[path] = f.read()
            except FileNotFoundError:
                pass  # the program's temporary file of a rewrite, gone again
    return files


def restore_workspace(root, saved):
    """Puts the workspace back as `saved` holds it: what a view changed
    (a ticked task, a history entry, a decision) is undone, so that each
    view's shots in both languages start from the same fixture state."""
    for path, data in workspace_files(root).items():
        # The knowledge map the index worker writes into each project is
        # the program's own, kept as it wrote it.
        if path not in saved:
            if os.path.basename(path) != 'index.md':
                try:
                    os.remove(path)
                except FileNotFoundError:
                    pass
        elif data != saved[path]:
            with open(path, 'wb') as f:
                f.write(saved[path])
    for path, data in saved.items():
        if not os.path.exists(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(data)


def visit_views(program, on_view):
    """Brings up each view of VIEWS in English, then in Polish, each from a
    fresh page at Today on the same workspace, and calls on_view(session,
    name, locale) once it shows. Returns how many views came up; None
    without a driver session."""
    write_digest_proposal(ROOT)
    write_inbox_state(ROOT)
    fixture = workspace_files(ROOT)
    session = Session(program, ['--automation'], helpers=HELPERS)
    if not session.sid:
        print('no WebDriver session:', session.reply)
        return None
    shown = 0
    try:
        for locale in ('en', 'pl'):
            for name, script in VIEWS:
                # Each view starts from a fresh page at Today with the panel closed.
                entries = {'mvl.locale': locale, 'mvl.ctxOpen': '0', 'mvl.archOpen': '0',
                           'mvl.pinned:' + ROOT: json.dumps(PINS),
                           'mvl.tabs:' + ROOT: json.dumps(AGENT_TABS if name in AGENT_STORAGE
                                                          else KNOW_TABS if name.startswith('knowledge-') else [])}
                entries.update(AGENT_STORAGE.get(name, {}))
                restore_workspace(ROOT, fixture)
                if name in BEFORE:
                    BEFORE[name](ROOT)
                # What an earlier view stored in the page (the last file
                # opened, a draft) is gone too.
                if not session.fresh_page(entries, seconds=6, only=True):
                    print('FAIL %s-%s: the side bar shows no project' % (name, locale))
                    continue
                session.script(script)
                time.sleep(1.2 if name in AGENT_STORAGE else 0.6)
                on_view(session, name, locale)
                if name in AFTER:
                    session.script(AFTER[name])
                shown += 1
    finally:
        session.close()
    return shown


def take_screenshot(out):
    def shoot(session, name, locale):
        session.screenshot(os.path.join(out, '%s-%s.png' % (name, locale)))
    return shoot


if __name__ == '__main__':
    written = visit_views(sys.argv[1], take_screenshot(sys.argv[2]))
    sys.exit(0 if written == 2 * len(VIEWS) else 1)
