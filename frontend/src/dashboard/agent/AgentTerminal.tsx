// The terminal of an agent tab: an xterm.js emulator fed by the agent's
// output bytes, its keystrokes written to the agent, its size kept in step
// with the pane. Mounting starts the agent (or, for an agent that already
// runs, as after a reload of the page, attaches to it: the back end replays
// its recent output); unmounting stops it. Output
// reaches the emulator through an `OutputFeed` (a bounded amount per frame,
// the parsed bytes acknowledged to the back end, which holds the rest; the
// screen held and drawn every few frames during a flood, `ScreenHold`) and
// a `TerminalWriter`, which parses all the view writes in order in tasks of
// its own;
// the agent starts once the terminal has drawn its warm-up screens. A paste
// reaches the agent as text only, and the agent's web links open in the
// system's browser on a click (terminal_input.ts).

import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { useEffect, useRef } from 'react';

import {
  agentAck,
  agentAttach,
  agentInput,
  agentResize,
  agentStart,
  agentStop,
  openUrl,
  type AgentTool,
} from '../../shared/api';
import { useI18n } from '../../shared/core';
import { SessionEventPrefix, errorText, listen, sessionEvent } from '../../shared/ipc';

import { createOutputFeed, type OutputFeed } from './output_feed';
import { openableLink, pasteText, safeTerminalData } from './terminal_input';
import { holdScreen, renderRequests } from './terminal_hold';
import { batchViewportSyncs, deferSelectionRedraws, selectionRedraws } from './terminal_redraws';
import { warmUp } from './terminal_warmup';
import { createTerminalWriter, directParser } from './terminal_writer';

export const TERMINAL_BACKGROUND = '#1c1a16';

export interface AgentTerminalProps {
  id: string;
  tool: string;
  cwd?: string | null;
  sessionId?: string | null;
  label?: string | null;
  attach?: boolean;
  active: boolean;
  onReady: (terminal: Terminal | null) => void;
  // The back end moved the running agent of the session here from the tab `from`.
  onTakeOver?: (from: string) => void;
}

function fitted(fit: FitAddon, terminal: Terminal): { rows: number; cols: number } {
  try {
    fit.fit();
  } catch {
    // A hidden container has no size; the emulator keeps its last one.
  }
  return { rows: Math.max(1, terminal.rows), cols: Math.max(2, terminal.cols) };
}

export function AgentTerminal(props: AgentTerminalProps) {
  const { id, tool, cwd, sessionId, active, onReady } = props;
  const { t } = useI18n();
  const box = useRef<HTMLDivElement>(null);
  const parts = useRef<{ terminal: Terminal; fit: FitAddon; feed: OutputFeed } | null>(null);
  const texts = useRef<{ ended: string; startError: (error: string) => string }>({ ended: '', startError: () => '' });
  texts.current = {
    ended: t('chat.terminalEnded'),
    startError: (error: string) => t('chat.terminalStartError', { error }),
  };
  const ready = useRef(onReady);
  ready.current = onReady;
  const later = useRef({ label: props.label, attach: props.attach, onTakeOver: props.onTakeOver });
  later.current = { label: props.label, attach: props.attach, onTakeOver: props.onTakeOver };

  useEffect(() => {
    const container = box.current;
    if (!container) return undefined;
    const terminal = new Terminal({
      fontSize: 13,
      fontFamily: 'monospace',
      cursorBlink: true,
      theme: { background: TERMINAL_BACKGROUND, foreground: '#ece8df' },
      linkHandler: {
        activate: (_event, text) => {
          const url = openableLink(text);
          if (url) openUrl(url).catch(() => {});
        },
      },
    });
    const fit = new FitAddon();
    terminal.loadAddon(fit);
    terminal.open(container);
    // The screen is held during a flood by the feed, or by the agent itself.
    const hold = holdScreen(renderRequests(terminal));
    const held = () => (hold?.held() ?? false) || terminal.modes.synchronizedOutputMode;
    deferSelectionRedraws(selectionRedraws(terminal), held, () => terminal.rows);
    fitted(fit, terminal);

    // Everything written to the terminal goes through one writer, in order.
    const writer = createTerminalWriter(terminal, directParser(terminal), {
      held,
      batch: batchViewportSyncs(terminal),
    });
    // The back end holds the agent's output while the terminal lags behind.
    const feed = createOutputFeed(
      { write: (data, done) => writer.write(data, done) },
      {
        ...(hold ? { screen: hold } : {}),
        acknowledge: (bytes) => void agentAck(id, bytes).catch(() => {}),
      },
    );
    // Each draw of the screen tells the feed when the next one is due.
    const draws = terminal.onRender(() => feed.drawn());
    parts.current = { terminal, fit, feed };
    ready.current(terminal);
    const stops = [
      listen(sessionEvent(SessionEventPrefix.AGENT_OUTPUT, id), (event) => feed.push(event.payload)),
      listen(sessionEvent(SessionEventPrefix.AGENT_EXIT, id), () => {
        feed.pushText(`\r\n\u001b[90m[${texts.current.ended}]\u001b[0m\r\n`);
      }),
    ];
    // A key, a resize and the tab shown again draw the screen at once,
    // even while a flood holds it.
    const keys = terminal.onData((data) => {
      feed.release();
      agentInput(id, safeTerminalData(data)).catch(() => {});
    });
    // Pastes are taken before the terminal sees them and handed to it clean;
    // it brackets them when the agent asked for that.
    const onPaste = (event: ClipboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      const text = event.clipboardData?.getData('text/plain') ?? '';
      if (text) terminal.paste(pasteText(text));
    };
    container.addEventListener('paste', onPaste, true);
    const observer = new ResizeObserver(() => {
      if (container.clientHeight === 0) return;
      feed.release();
      const next = fitted(fit, terminal);
      agentResize(id, next.rows, next.cols).catch(() => {});
    });
    observer.observe(container);
    // The size at the start: the pane may have been fitted again meanwhile.
    const start = () => {
      const rows = Math.max(1, terminal.rows);
      const cols = Math.max(2, terminal.cols);
      const { label, attach, onTakeOver } = later.current;
      const launch = () =>
        agentStart(id, tool as AgentTool, rows, cols, cwd ?? null, sessionId ?? null, label ?? null).then((answer) => {
          if (answer?.attached && answer.from) onTakeOver?.(answer.from);
        });
      // An agent that ended meanwhile is started again (resuming its session).
      const begin = attach
        ? agentAttach(id, rows, cols).then(
            () => undefined,
            (error) => (errorText(error) === 'agent_not_found' ? launch() : Promise.reject(error)),
          )
        : launch();
      begin.catch((error) => {
        feed.pushText(`\r\n\u001b[31m[${texts.current.startError(errorText(error))}]\u001b[0m\r\n`);
      });
    };
    // The agent starts once the terminal has drawn its warm-up screens
    // (three frames; a hidden one would draw nothing and starts it at once).
    // The scroll bar stays hidden while the warm-up text scrolls.
    let cancelWarmUp = () => {};
    if (container.clientHeight > 0) {
      container.classList.add('warming');
      const warming = {
        rows: terminal.rows,
        cols: terminal.cols,
        write: writer.write,
        onRender: (listener: () => void) => terminal.onRender(listener),
      };
      cancelWarmUp = warmUp(warming, TERMINAL_BACKGROUND, () => {
        container.classList.remove('warming');
        start();
      });
    } else {
      start();
    }

    return () => {
      cancelWarmUp();
      observer.disconnect();
      container.removeEventListener('paste', onPaste, true);
      keys.dispose();
      draws.dispose();
      for (const stop of stops) void stop.then((unlisten) => unlisten());
      agentStop(id).catch(() => {});
      feed.dispose();
      writer.dispose();
      terminal.dispose();
      parts.current = null;
      ready.current(null);
    };
  }, [id, tool, cwd, sessionId]);

  useEffect(() => {
    if (!active) return undefined;
    const frame = requestAnimationFrame(() => {
      const current = parts.current;
      if (!current || !box.current || box.current.clientHeight === 0) return;
      current.feed.release();
      const next = fitted(current.fit, current.terminal);
      current.terminal.focus();
      agentResize(id, next.rows, next.cols).catch(() => {});
    });
    return () => cancelAnimationFrame(frame);
  }, [active, id]);

  return <div className="agent-term" ref={box} />;
}
