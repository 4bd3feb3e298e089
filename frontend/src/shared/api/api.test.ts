import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { freshPage, installBridge } from '../testing/fakes';

type Api = typeof import('./index');

let api: Api;

beforeEach(async () => {
  freshPage('en');
  api = await import('./index');
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('command wrappers', () => {
  it('send the command and its keys, with null for the optional ones the caller lacks', async () => {
    const calls = installBridge(() => ({ ok: null }));
    await api.setSelectedTeamId(null);
    await api.setDigestInterval(3);
    await api.pathsExist(['/w/a.md']);
    await api.scaffoldWorkspace();
    await api.scaffoldWorkspace(['claude']);
    await api.removeLinkedRoot('/src/x');
    await api.removeLinkedRoot('/src/x', '/w/P');
    await api.addLinkedRoot('/src/x', '/w/P');
    await api.fileNeighbors('/w/P/a.md');
    await api.allTasks();
    await api.writeLocalFile('/w/a.md', 'text');
    await api.openCollectionInObsidian('/w/.mervoline/knowledge/T/C');
    await api.setEnabledCollections([3, 7]);
    await api.exportDocument('/w/P/r.md', 'pdf', 'academic');
    expect(calls).toEqual([
      { cmd: 'set_selected_team_id', args: { teamId: null } },
      { cmd: 'set_digest_interval', args: { hours: 3 } },
      { cmd: 'paths_exist', args: { paths: ['/w/a.md'] } },
      { cmd: 'scaffold_workspace', args: { tools: null } },
      { cmd: 'scaffold_workspace', args: { tools: ['claude'] } },
      { cmd: 'remove_linked_root', args: { path: '/src/x', project: null } },
      { cmd: 'remove_linked_root', args: { path: '/src/x', project: '/w/P' } },
      { cmd: 'add_linked_root', args: { path: '/src/x', project: '/w/P' } },
      { cmd: 'file_neighbors', args: { path: '/w/P/a.md' } },
      { cmd: 'all_tasks', args: {} },
      { cmd: 'write_local_file', args: { path: '/w/a.md', content: 'text' } },
      { cmd: 'open_collection_in_obsidian', args: { collectionPath: '/w/.mervoline/knowledge/T/C' } },
      { cmd: 'set_enabled_collections', args: { ids: [3, 7] } },
      { cmd: 'export_document', args: { filePath: '/w/P/r.md', format: 'pdf', templateId: 'academic' } },
    ]);
  });

  it('send an auto-save with the SHA-256 of the text it replaces, not the text', async () => {
    const calls = installBridge(() => ({ ok: { written: true } }));
    const digests = [await api.sha256Hex('abc'), await api.sha256Hex('')];
    expect(digests).toEqual([
      'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
      'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855',
    ]);
    await api.editorSave('/w/a.md', 'new', digests[0], 'user.save', 'Auto-save', 'w1');
    expect(calls).toEqual([
      {
        cmd: 'editor_save',
        args: {
          path: '/w/a.md',
          text: 'new',
          expectedSha256: digests[0],
          source: 'user.save',
          label: 'Auto-save',
          writer: 'w1',
        },
      },
    ]);
  });

  it('send the session context and session task calls with their keys', async () => {
    const calls = installBridge(() => ({ ok: null }));
    await api.sessionContext('abc-1', null);
    await api.sessionTaskAdd('/w/P/src', 'Fix the build');
    await api.sessionTaskUndo('/w/P/src', 'To do', '- [ ] Fix the build');
    expect(calls).toEqual([
      { cmd: 'session_context', args: { sessionId: 'abc-1', cwd: null } },
      { cmd: 'session_task_add', args: { cwd: '/w/P/src', text: 'Fix the build' } },
      { cmd: 'session_task_undo', args: { cwd: '/w/P/src', column: 'To do', line: '- [ ] Fix the build' } },
    ]);
  });

  it('resolve with the result and reject with the translated error', async () => {
    installBridge(({ cmd }) => (cmd === 'get_workspace' ? { ok: '/w' } : { err: 'outside_workspace' }));
    await expect(api.getWorkspace()).resolves.toBe('/w');
    await expect(api.listDir('/tmp')).rejects.toBe('This path is outside the workspace.');
  });
});

describe('knowledge wrappers', () => {
  it('send null for the optional keys of reports', async () => {
    const calls = installBridge(() => ({ ok: null }));
    await api.pageFeedback({
      collectionId: 7,
      pageId: 3,
      version: 4,
      paragraphIndex: 0,
      anchor: 'p0',
      kind: 'missing',
    });
    await api.knowledgeReportAnswer({ collectionId: 7, question: 'q', answer: 'a', cardIds: ['k'], kind: 'outdated' });
    await api.knowledgeAsk(7, 'Why?', [['q1', 'a1']]);
    await api.listKnowledge();
    expect(calls).toEqual([
      {
        cmd: 'page_feedback',
        args: {
          collectionId: 7,
          pageId: 3,
          version: 4,
          paragraphIndex: 0,
          anchor: 'p0',
          kind: 'missing',
          comment: null,
        },
      },
      {
        cmd: 'knowledge_report_answer',
        args: {
          collectionId: 7,
          question: 'q',
          answer: 'a',
          cardIds: ['k'],
          kind: 'outdated',
          messageId: null,
          conversationId: null,
          comment: null,
          confidence: null,
        },
      },
      { cmd: 'knowledge_ask', args: { collectionId: 7, query: 'Why?', history: [['q1', 'a1']] } },
      { cmd: 'list_knowledge', args: {} },
    ]);
  });
});
