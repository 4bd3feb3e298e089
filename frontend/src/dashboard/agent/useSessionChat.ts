// The state and calls of an agent tab's chat view: the transcript feed and
// its turns, the screen poll that reads the agent's status, activity and
// choice prompts, answers and messages sent as keystrokes (with the guard
// against a blind Enter), files attached by dialog or drop, and the slash
// command menu of the input.

import { type KeyboardEvent, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { agentInput, debugLog, listSlashCommands, transcriptStop, transcriptTail } from '../../shared/api';
import { useI18n } from '../../shared/core';
import { openDialog } from '../../shared/dialog';
import { ShellEvent, SessionEventPrefix, listen, sessionEvent, type UnlistenFn } from '../../shared/ipc';
import {
  type KeyStep,
  type SlashCommand,
  answerSteps,
  freeTextPosition,
  freeTextSteps,
  groupTurns,
  hasControlByte,
  insertPaths,
  lastScreenLines,
  messageSteps,
  recordTimes,
  slashMatches,
  transcriptKey,
  visibleName,
  wantsExtraEnter,
} from './chat_rules';
import {
  type ScreenActivity,
  type ScreenPrompt,
  type ScreenStatus,
  readScreenActivity,
  readScreenPrompt,
  readScreenStatus,
} from './screen';
import { parseTranscriptItems } from './transcript';

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
// When the terminal's last lines are read again after the agent ended.
const EXIT_CAPTURE_MS = [300, 600, 1200, 2500, 5000];

// Sends keystroke steps in order; a failed write is ignored.
export async function sendSteps(
  id: string,
  steps: readonly KeyStep[],
  write: (id: string, data: string) => Promise<unknown> = agentInput,
): Promise<void> {
  for (const step of steps) {
    if ('pause' in step) await pause(step.pause);
    else await write(id, step.data).catch(() => {});
  }
}

export function useSessionChat({
  id,
  sessionId,
  cwd,
  active,
  exited: agentExited,
  readScreen,
}: {
  id: string;
  sessionId: string;
  cwd: string | null;
  active: boolean;
  // The agent has ended and printed nothing since, as the tab saw it: the
  // tab listens from before the agent starts, this view may load later.
  exited: boolean;
  readScreen: () => string[];
}) {
  const { t } = useI18n();
  const endMarker = useRef('');
  endMarker.current = `[${t('chat.terminalEnded')}]`;
  const [lines, setLines] = useState<string[]>([]);
  const [banner, setBanner] = useState(false);
  const [ended, setEnded] = useState(false);
  // The agent's last terminal lines when it ended, shown with the end.
  const [exitLines, setExitLines] = useState<string[]>([]);
  const [input, setInput] = useState('');
  const [sending, setSending] = useState(false);
  const [typing, setTyping] = useState(false);
  const [prompt, setPrompt] = useState<ScreenPrompt | null>(null);
  const [status, setStatus] = useState<ScreenStatus | null>(null);
  const [activity, setActivity] = useState<ScreenActivity | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const [refusedDrop, setRefusedDrop] = useState<string | null>(null);
  const [commands, setCommands] = useState<SlashCommand[]>([]);
  const [highlight, setHighlight] = useState(0);
  const [dismissed, setDismissed] = useState(false);

  const created = useRef(Date.now());
  const keys = useRef(new Set<string>());
  const lineCount = useRef(0);
  const outputSeen = useRef(false);
  const watchdog = useRef<ReturnType<typeof setTimeout> | null>(null);
  const typingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastSeen = useRef<string | null>(null);
  const lastAnswered = useRef<string | null>(null);
  const logged = useRef(new Set<string>());
  const shownPrompt = useRef<ScreenPrompt | null>(null);
  const sendingNow = useRef(false);
  const exited = useRef(false);
  // The message sent last and the transcript length then: an agent that
  // ends before the message reaches its transcript gives it back.
  const unconfirmed = useRef<{ text: string; lines: number } | null>(null);
  const inputBox = useRef<HTMLTextAreaElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const activeRef = useRef(active);
  activeRef.current = active;
  const reader = useRef(readScreen);
  reader.current = readScreen;

  const showTyping = useCallback(() => {
    setTyping(true);
    if (typingTimer.current) clearTimeout(typingTimer.current);
    typingTimer.current = setTimeout(() => setTyping(false), 4500);
  }, []);

  const showPrompt = (next: ScreenPrompt | null) => {
    shownPrompt.current = next;
    setPrompt(next);
  };

  // The agent's end as the tab saw it, and output after it (a restart).
  useEffect(() => {
    if (!agentExited) {
      if (exited.current) {
        exited.current = false;
        setEnded(false);
        setExitLines([]);
      }
      return;
    }
    if (exited.current) return;
    exited.current = true;
    // Also an agent that ends at once (offline, a bad setting) has
    // ended: its terminal's last lines say why.
    setEnded(true);
    const capture = () => {
      if (exited.current) setExitLines(lastScreenLines(reader.current(), endMarker.current));
    };
    capture();
    // The last output may still be on its way to the screen, later on a
    // busy machine.
    for (const ms of EXIT_CAPTURE_MS) setTimeout(capture, ms);
    const sent = unconfirmed.current;
    if (sent && sent.lines === lineCount.current) {
      unconfirmed.current = null;
      setInput((text) => (text.trim() === '' ? sent.text : text));
    }
  }, [agentExited]);

  // 1. The transcript feed.
  useEffect(() => {
    const stops: Promise<UnlistenFn>[] = [
      listen(sessionEvent(SessionEventPrefix.AGENT_TRANSCRIPT, id), (event) => {
        const line = event.payload;
        if (typeof line !== 'string') return;
        const key = transcriptKey(line);
        if (keys.current.has(key)) return;
        keys.current.add(key);
        lineCount.current += 1;
        setLines((list) => [...list, line]);
        // The transcript's earlier lines may still be read after the agent
        // ended; only a running agent takes the end back.
        if (!exited.current) setEnded(false);
        setBanner(false);
        if (Date.now() - created.current >= 800) showTyping();
      }),
      listen(`transcript-error:${id}` as never, () => setBanner(true)),
      listen(sessionEvent(SessionEventPrefix.AGENT_OUTPUT, id), () => {
        outputSeen.current = true;
      }),
    ];
    transcriptTail(id, sessionId).catch(() => setBanner(true));
    return () => {
      transcriptStop(id).catch(() => {});
      for (const stop of stops) void stop.then((unlisten) => unlisten());
      if (watchdog.current) clearTimeout(watchdog.current);
      if (typingTimer.current) clearTimeout(typingTimer.current);
    };
  }, [id, sessionId, showTyping]);

  // 15. The slash commands of the folder.
  useEffect(() => {
    listSlashCommands(cwd).then(
      (list) => {
        if (Array.isArray(list)) setCommands(list);
      },
      () => {},
    );
  }, [cwd]);

  // 6. The screen poll.
  useEffect(() => {
    if (ended) return undefined;
    const tick = setInterval(() => {
      const rows = reader.current();
      setStatus(readScreenStatus(rows));
      setActivity(readScreenActivity(rows));
      const found = readScreenPrompt(rows);
      if (found) {
        if (found.id === lastAnswered.current) return;
        if (found.id !== lastSeen.current) {
          lastSeen.current = found.id;
          if (!logged.current.has(found.id)) {
            logged.current.add(found.id);
            debugLog(`DECISION screen:\n${rows.join('\n')}`).catch(() => {});
          }
        }
        const shown = shownPrompt.current;
        if (shown && shown.id === found.id && (shown.preview?.length ?? 0) >= (found.preview?.length ?? 0)) return;
        showPrompt(found);
      } else if (lastSeen.current !== null || lastAnswered.current !== null) {
        lastSeen.current = null;
        lastAnswered.current = null;
        showPrompt(null);
      }
    }, 400);
    return () => clearInterval(tick);
  }, [ended]);

  const attach = useCallback((paths: string[]) => {
    if (paths.length === 0) return;
    const refused = paths.filter(hasControlByte);
    setRefusedDrop(refused.length > 0 ? refused.map(visibleName).join(', ') : null);
    setInput((text) => insertPaths(text, paths));
    setDismissed(false);
    inputBox.current?.focus();
  }, []);

  // 17. Files dropped on the web view while this view is active.
  useEffect(() => {
    const stops = [
      listen(ShellEvent.DRAG_ENTER, () => {
        if (activeRef.current) setDragOver(true);
      }),
      listen(ShellEvent.DRAG_OVER, () => {
        if (activeRef.current) setDragOver(true);
      }),
      listen(ShellEvent.DRAG_LEAVE, () => setDragOver(false)),
      listen(ShellEvent.DRAG_DROP, (event) => {
        setDragOver(false);
        if (!activeRef.current) return;
        const paths = (event.payload as { paths?: unknown } | null)?.paths;
        if (Array.isArray(paths)) attach(paths.filter((path): path is string => typeof path === 'string'));
      }),
    ];
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, [attach]);

  const pickFiles = async () => {
    try {
      const picked = await openDialog({ multiple: true });
      if (picked) attach(Array.isArray(picked) ? picked : [picked]);
    } catch {
      // No dialog, no attachment.
    }
  };

  const items = useMemo(() => parseTranscriptItems(lines), [lines]);
  const groups = useMemo(() => groupTurns(items), [items]);
  const times = useMemo(() => recordTimes(lines), [lines]);

  useEffect(() => {
    const box = scroller.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [groups.length, items.length, prompt?.id]);

  const answer = (option: { key: string; label: string }) => {
    const current = shownPrompt.current;
    if (!current) return;
    lastAnswered.current = current.id;
    lastSeen.current = null;
    showPrompt(null);
    showTyping();
    void sendSteps(id, answerSteps(option));
  };

  const send = async () => {
    const text = input.trim();
    // A message to an agent that has ended would be lost: it stays in the
    // input beside the end and its reason.
    if (text === '' || sendingNow.current || exited.current) return;
    sendingNow.current = true;
    setSending(true);
    setInput('');
    showTyping();
    const current = shownPrompt.current;
    const position = freeTextPosition(current);
    try {
      if (current && position >= 0) {
        lastAnswered.current = current.id;
        lastSeen.current = null;
        showPrompt(null);
        await sendSteps(id, freeTextSteps(position, text));
        return;
      }
      if (lineCount.current === 0 && !watchdog.current) {
        watchdog.current = setTimeout(() => {
          watchdog.current = null;
          if (outputSeen.current && lineCount.current === 0) setBanner(true);
        }, 15000);
      }
      const before = lineCount.current;
      unconfirmed.current = { text, lines: before };
      await sendSteps(id, messageSteps(text));
      setTimeout(() => {
        // Never a blind Enter while a prompt is on the screen: it would
        // answer a question the user has not seen.
        if (wantsExtraEnter(before, lineCount.current, readScreenPrompt(reader.current()) !== null)) {
          agentInput(id, '\r').catch(() => {});
        }
      }, 1500);
    } finally {
      sendingNow.current = false;
      setSending(false);
    }
  };

  const matches = dismissed ? [] : slashMatches(input, commands);
  const menuOpen = matches.length > 0;
  const take = (command: SlashCommand) => {
    setInput(`${command.name} `);
    setDismissed(true);
    inputBox.current?.focus();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (menuOpen) {
      if (event.key === 'ArrowDown') {
        event.preventDefault();
        setHighlight((n) => Math.min(n + 1, matches.length - 1));
        return;
      }
      if (event.key === 'ArrowUp') {
        event.preventDefault();
        setHighlight((n) => Math.max(n - 1, 0));
        return;
      }
      if (event.key === 'Enter' || event.key === 'Tab') {
        event.preventDefault();
        const chosen = matches[Math.min(highlight, matches.length - 1)];
        if (chosen) take(chosen);
        return;
      }
      if (event.key === 'Escape') {
        event.preventDefault();
        setDismissed(true);
        return;
      }
    }
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      void send();
    }
  };
  const onInput = (text: string) => {
    setInput(text);
    setDismissed(false);
    setHighlight(0);
  };
  useEffect(() => {
    const box = inputBox.current;
    if (!box) return;
    box.style.height = 'auto';
    box.style.height = `${Math.min(box.scrollHeight, 200)}px`;
  }, [input]);

  return {
    lines,
    banner,
    ended,
    exitLines,
    input,
    sending,
    typing,
    prompt,
    status,
    activity,
    dragOver,
    refusedDrop,
    highlight,
    setHighlight,
    inputBox,
    scroller,
    groups,
    items,
    times,
    matches,
    menuOpen,
    answer,
    send,
    take,
    onKeyDown,
    onInput,
    pickFiles,
  };
}
