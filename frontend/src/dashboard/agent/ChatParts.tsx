// The parts of the chat view: a group of the transcript (the user's
// message, a file, an agent turn with its work folded away), Markdown text,
// an edit's line difference, a file card and the agent's choice prompt.

import { Check, ChevronRight, FileText, Sparkle, X } from 'lucide-react';
import { type MouseEvent, useMemo } from 'react';

import { openExternal, openUrl } from '../../shared/api';
import { Button } from '../../shared/controls';
import { useI18n } from '../../shared/core';
import { followLink, requestOpenFile } from '../../shared/links';
import { renderMarkdown } from '../../shared/markdown';
import {
  type ChatGroup,
  type DiffRow,
  type WorkItem,
  KNOWN_TOOLS,
  fileType,
  filePath,
  isChatAboutOption,
  isFreeTextOption,
  lastComponent,
  lineDiff,
  optionText,
  resultSummary,
  turnSeconds,
  withoutHtmlComments,
} from './chat_rules';
import type { ScreenPrompt } from './screen';

export function Group({ group, cwd, times }: { group: ChatGroup; cwd: string | null; times: Map<string, number> }) {
  if (group.kind === 'user') {
    return (
      <div className="sc-row sc-user">
        <div className="sc-bubble">{group.text}</div>
      </div>
    );
  }
  if (group.kind === 'file') return <FileCard path={group.path} cwd={cwd} />;
  return <TurnBlock group={group} cwd={cwd} times={times} />;
}

function TurnBlock({
  group,
  cwd,
  times,
}: {
  group: Extract<ChatGroup, { kind: 'turn' }>;
  cwd: string | null;
  times: Map<string, number>;
}) {
  return (
    <div className="sc-row sc-assistant">
      <div className="sc-turn">
        {group.segments.map((segment) =>
          segment.kind === 'text' ? (
            <MarkdownText key={segment.item.id} text={segment.item.text} cwd={cwd} />
          ) : (
            <WorkBlock key={segment.items[0]!.id} items={segment.items} seconds={turnSeconds(segment.items, times)} />
          ),
        )}
      </div>
    </div>
  );
}

// One run of the agent's work between texts: the folded steps, then the
// edits it made.
function WorkBlock({ items, seconds }: { items: WorkItem[]; seconds: number | null }) {
  const { t } = useI18n();
  const work = items.filter((item) => item.kind !== 'tool' || !item.edit);
  const edits = items.filter(
    (item): item is Extract<typeof item, { kind: 'tool' }> => item.kind === 'tool' && item.edit !== undefined,
  );
  const steps = work.filter((item) => item.kind === 'tool').length;
  return (
    <>
      {work.length > 0 ? (
        <details className="sc-work">
          <summary>
            <ChevronRight className="sc-chev" size={14} aria-hidden="true" />
            {seconds !== null && seconds > 0 ? t('chat.workedFor', { s: seconds }) : t('chat.worked')}
            {steps > 0 ? <span className="sc-steps">{t('chat.steps', { count: steps })}</span> : null}
          </summary>
          {work.map((item) => {
            if (item.kind === 'tool') {
              const verb = (KNOWN_TOOLS as readonly string[]).includes(item.tool)
                ? t(`chat.tool.${item.tool}`)
                : item.tool;
              const mark =
                item.status === 'ok' ? (
                  <Check size={12} aria-hidden="true" />
                ) : item.status === 'error' ? (
                  <X size={12} aria-hidden="true" />
                ) : (
                  '…'
                );
              return (
                <div key={item.id} className="sc-tool">
                  <span>{verb}</span>
                  {item.detail ? <code>{item.detail}</code> : null}
                  <span className="sc-mark">{mark}</span>
                </div>
              );
            }
            if (item.kind === 'result') {
              return (
                <div key={item.id} className={item.ok ? 'sc-result' : 'sc-result sc-result-err'}>
                  {item.ok ? <Check size={12} aria-hidden="true" /> : <X size={12} aria-hidden="true" />}
                  {` ${resultSummary(item.summary)}`}
                </div>
              );
            }
            return (
              <div key={item.id} className="sc-think">
                {item.text}
              </div>
            );
          })}
        </details>
      ) : null}
      {edits.map((item) => (
        <div key={item.id} className="sc-edit">
          <div className="sc-edit-head">{lastComponent(item.edit!.file) || 'plik'}</div>
          {item.edit!.hunks.map((hunk, i) => (
            <DiffView key={i} rows={lineDiff(hunk.old, hunk.new)} />
          ))}
        </div>
      ))}
    </>
  );
}

// An answer's Markdown: its relative links name files from the agent's
// folder and open in the file view.
function MarkdownText({ text, cwd }: { text: string; cwd: string | null }) {
  const html = useMemo(
    () =>
      renderMarkdown(withoutHtmlComments(text))
        .replace(/<table>/g, '<div class="sc-tablewrap"><table>')
        .replace(/<\/table>/g, '</table></div>'),
    [text],
  );
  const onClick = (event: MouseEvent<HTMLDivElement>) =>
    followLink(event, cwd ? cwd.replace(/\/+$/, '') : null, {
      openFile: requestOpenFile,
      openExternal: (url) => void openUrl(url).catch(() => {}),
    });
  return <div className="sc-md" onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}

export function DiffView({ rows }: { rows: DiffRow[] }) {
  return (
    <div className="diff">
      {rows.map((row, i) => (
        <div key={i} className={`dl dl-${row.type}`}>
          {`${row.type === 'add' ? '+' : row.type === 'del' ? '−' : ' '} ${row.text}`}
        </div>
      ))}
    </div>
  );
}

function FileCard({ path, cwd }: { path: string; cwd: string | null }) {
  const { t } = useI18n();
  const name = lastComponent(path) || path;
  const type = fileType(name);
  return (
    <div className="sc-file">
      <span className="sc-file-icon" aria-hidden="true">
        <FileText size={16} />
      </span>
      <span className="sc-file-name" title={path}>
        {name}
      </span>
      <span className="sc-file-type">{'key' in type ? t(type.key) : type.text}</span>
      <Button
        size="sm"
        onClick={() => {
          openExternal(filePath(cwd, path)).catch(() => {});
        }}
      >
        {t('common.open')}
      </Button>
    </div>
  );
}

export function PromptCard({
  prompt,
  onAnswer,
  onOwnAnswer,
}: {
  prompt: ScreenPrompt;
  onAnswer: (option: { key: string; label: string }) => void;
  onOwnAnswer: () => void;
}) {
  const { t } = useI18n();
  const freeText = prompt.options.some(isFreeTextOption);
  const shown = prompt.options.filter((option) => !isFreeTextOption(option) && !isChatAboutOption(option));
  const column = freeText || shown.some((option) => option.desc);
  return (
    <div className="sc-decision" role="group" aria-label={t('chat.decision')}>
      <div className="sc-decision-head">
        <Sparkle size={14} aria-hidden="true" /> {prompt.promptText || t('chat.asksPermission')}
      </div>
      {prompt.preview ? (
        <div className="sc-decision-diff">
          {prompt.preview.map((line, i) => {
            const mark = /^\s*\d+\s([+-])/.exec(line)?.[1];
            return (
              <div key={i} className={`dl ${mark === '+' ? 'dl-add' : mark === '-' ? 'dl-del' : 'dl-ctx'}`}>
                {line}
              </div>
            );
          })}
        </div>
      ) : null}
      <div className={column ? 'sc-decision-opts sc-decision-opts-col' : 'sc-decision-opts'}>
        {shown.map((option, i) => {
          const label = optionText(option.label);
          const text = label.key ? t(label.key, { what: label.what ?? '' }) : label.text;
          return (
            <Button
              key={option.key}
              variant={!column && i === 0 ? 'primary' : 'secondary'}
              onClick={() => onAnswer(option)}
            >
              {column ? <span className="sc-key">{option.key}</span> : null}
              <span className="sc-opt-text">{text}</span>
              {option.desc ? <span className="sc-opt-desc">{option.desc}</span> : null}
            </Button>
          );
        })}
        {freeText ? (
          <Button className="sc-decision-type" onClick={onOwnAnswer}>
            <span className="sc-key">…</span>
            <span className="sc-opt-text">{t('chat.ownAnswer')}</span>
            <span className="sc-opt-desc">{t('chat.inFieldBelow')}</span>
          </Button>
        ) : null}
      </div>
    </div>
  );
}
