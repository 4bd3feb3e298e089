// Remote Markdown rendered to steps (./markdown_steps.ts) in one worker of
// the page (./markdown.worker.ts), so rendering megabytes never holds the
// page. Where the worker cannot start or fails, the page renders the same
// steps itself: the answer is the same, only slower to give way.

import type { MarkdownStep } from './markdown_steps';
import { remoteMarkdownSteps } from './remote_renderer';

interface Answer {
  id: number;
  steps?: MarkdownStep[];
  failed?: string;
}

let worker: Worker | null | undefined;
let lastId = 0;
interface Request {
  text: string;
  resolve: (steps: MarkdownStep[]) => void;
}

const waiting = new Map<number, Request>();

// Every request still waiting is rendered here, and later ones too.
function giveUp(reason: unknown): void {
  console.warn('[markdown] the rendering worker failed; rendering in the page', reason);
  worker?.terminate();
  worker = null;
  for (const { text, resolve } of waiting.values()) resolve(remoteMarkdownSteps(text));
  waiting.clear();
}

function theWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker === 'undefined') return null;
  try {
    const started = new Worker(new URL('./markdown.worker.ts', import.meta.url), { type: 'module' });
    started.addEventListener('message', (event: MessageEvent<Answer>) => {
      const { id, steps, failed } = event.data;
      const request = waiting.get(id);
      if (!request) return;
      waiting.delete(id);
      request.resolve(steps ?? remoteMarkdownSteps(request.text));
      if (failed !== undefined) console.warn('[markdown] rendering in the worker failed', failed);
    });
    started.addEventListener('error', (event) => giveUp(event.message));
    worker = started;
  } catch (error) {
    giveUp(error);
  }
  return worker;
}

// The steps of a remote Markdown text, rendered away from the page.
export function remoteMarkdownStepsAway(text: string): Promise<MarkdownStep[]> {
  const target = theWorker();
  if (!target) return Promise.resolve(remoteMarkdownSteps(text));
  lastId += 1;
  const id = lastId;
  return new Promise((resolve) => {
    waiting.set(id, { text, resolve });
    target.postMessage({ id, text });
  });
}
