// The approval summary of an agent tab: what kind of question the agent's
// prompt asks, and the Today-style item the Workspace tab shows for it.

import { formatList, translate } from '../../shared/core';
import type { Tab } from './tabs';

export type AskKind = 'edit' | 'create' | 'fetch' | 'proceed' | 'plan' | 'decision';

const PATTERNS: [RegExp, AskKind][] = [
  [/^Do you want to (?:make (?:this|these) edits? to|overwrite|write to) (.+?)\??$/i, 'edit'],
  [/^Do you want to create (.+?)\??$/i, 'create'],
  [/^Do you want to allow .*\bfetch\b/i, 'fetch'],
  [/^Do you want to proceed\??$/i, 'proceed'],
  [/^Would you like to proceed\b/i, 'plan'],
];

export interface AskSummary {
  kind: AskKind;
  summary: string;
}

export function summarizeAsk(prompt: string): AskSummary {
  const trimmed = prompt.trim();
  for (const [pattern, kind] of PATTERNS) {
    const match = pattern.exec(trimmed);
    if (!match) continue;
    if (kind === 'edit' || kind === 'create') {
      const names = (match[1] ?? '').replace(/[?.]+$/, '').split(' and ');
      return { kind, summary: translate(`agentAsk.summary.${kind}`, { files: formatList(names) }) };
    }
    return { kind, summary: translate(`agentAsk.summary.${kind}`) };
  }
  return { kind: 'decision', summary: translate('agentAsk.summary.decision') };
}

export interface AgentAskItem {
  key: string;
  kind: 'agent';
  title: string;
  title_msg: { key: string; args: Record<string, string> };
  project: string;
  project_path: string;
  target_kind: 'agent';
  target_path: string;
  task_text: string;
  overdue: false;
  meta: string;
}

// One item per open agent tab with a pending approval, in tab order.
export function agentAskItems(tabs: Tab[], asks: Record<string, string>): AgentAskItem[] {
  return tabs
    .filter((tab) => tab.kind === 'agent' && asks[tab.id] !== undefined)
    .map((tab) => {
      const prompt = asks[tab.id] ?? '';
      const { kind, summary } = summarizeAsk(prompt);
      const tool = tab.tool === 'codex' ? 'Codex' : 'Claude';
      return {
        key: `agent:${tab.id}`,
        kind: 'agent',
        title: translate('agentAsk.title', { tool, summary, kind }),
        title_msg: { key: 'agentAsk.title', args: { tool, summary, kind } },
        project: tab.label,
        project_path: tab.cwd ? `${tab.cwd}/_project.md` : '',
        target_kind: 'agent',
        target_path: tab.id,
        task_text: prompt,
        overdue: false,
        meta: translate('agentAsk.meta'),
      };
    });
}

const escapeRe = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Whether `text` names `name` as a whole word (a path, a quoted or
// bracketed name counts; "myplan.md" does not name "plan.md").
export function mentionsFile(text: string, name: string): boolean {
  if (name === '') return false;
  return new RegExp(`(?:^|[\\s/"'\`(\\[])${escapeRe(name)}(?=$|[\\s"'\`)\\].,:;?!])`, 'u').test(text);
}
