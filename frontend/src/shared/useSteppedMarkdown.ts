// The state of a view showing a huge remote Markdown text (./RemoteMarkdown.tsx):
// the text is rendered to steps by the rendering worker (./markdown_worker.ts)
// and the steps put into the view's element a slice at a time, each slice
// its own task after a frame, so the page answers keys and paints between
// them; the blocks of long text among them are drawn in parts
// (./markdown_runs.ts).
// One render at a time: a text that changes while its render runs is
// rendered again when that one is done, and the view always ends showing
// the latest text. Each shown text keeps the elements of the steps it
// shares with the one before (a growing reply adds only its new part).

import { type RefObject, useEffect, useRef } from 'react';

import { type ShownSteps, keepSteps, placeStep, showSteps, shownSteps } from './markdown_dom';
import { showRunsInParts } from './markdown_runs';
import { type MarkdownStep, sharedSteps } from './markdown_steps';
import { remoteMarkdownStepsAway } from './markdown_worker';
import { nextTask } from './next_task';

// The longest slice of putting steps into the page, in milliseconds, and
// the most HTML one slice puts in: the page lays out and paints what a
// slice added in the frame after it, at about 50 ms a megabyte.
export const SLICE_MS = 8;
export const SLICE_HTML = 256 * 1024;
const FIRST_SLICE_HTML = 32 * 1024;
// How long a slice waits for the frame after the one before at most (a
// hidden page has no frames).
const FRAME_WAIT_MS = 100;

// Runs `run` in a task of its own once the page has drawn a frame, or
// after `FRAME_WAIT_MS` when it draws none.
function afterFrame(run: () => void): void {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    clearTimeout(timer);
    run();
  };
  const timer = setTimeout(once, FRAME_WAIT_MS);
  // The frame's own work runs after this callback: the slice after it.
  requestAnimationFrame(() => nextTask(once));
}

const stepSize = (step: MarkdownStep) =>
  step.kind === 'html' ? step.html.length : step.kind === 'enter' ? step.open.length + step.close.length : 0;

interface Rendering {
  shown: ShownSteps | null;
  // The text being rendered (null: none).
  asked: string | null;
  // The latest text.
  wanted: string;
  // Counts the results shown; a slice of an older one stops.
  run: number;
  live: boolean;
}

export function useSteppedMarkdown(element: RefObject<HTMLElement | null>, text: string, onShown?: () => void) {
  const state = useRef<Rendering>({ shown: null, asked: null, wanted: text, run: 0, live: true });
  const shownRef = useRef(onShown);
  shownRef.current = onShown;

  useEffect(() => {
    const rendering = state.current;
    rendering.live = true;
    return () => {
      rendering.live = false;
      rendering.run += 1;
    };
  }, []);

  useEffect(() => {
    const rendering = state.current;
    rendering.wanted = text;
    if (rendering.asked !== null) return;

    const show = (steps: MarkdownStep[]) => {
      const root = element.current;
      if (!root) return;
      rendering.run += 1;
      const run = rendering.run;
      if (rendering.shown?.root !== root) rendering.shown = showSteps(root);
      const shown = rendering.shown;
      let next = sharedSteps(shownSteps(shown), steps);
      keepSteps(shown, next);
      // The first slice is small: the frame after it lays out the block on
      // screen, the longest part of showing a huge text.
      let most = FIRST_SLICE_HTML;
      const slice = () => {
        if (run !== rendering.run) return;
        const start = performance.now();
        let size = 0;
        while (next < steps.length && size < most && performance.now() - start < SLICE_MS) {
          showRunsInParts(placeStep(shown, steps[next]));
          size += stepSize(steps[next]);
          next += 1;
        }
        most = SLICE_HTML;
        if (next < steps.length) afterFrame(slice);
        // Told a frame later: the frame that lays out the last slice is not
        // also the one that lays out where the view goes next (its end).
        else
          afterFrame(() => {
            if (run === rendering.run) shownRef.current?.();
          });
      };
      slice();
    };

    const ask = () => {
      const asked = rendering.wanted;
      rendering.asked = asked;
      void remoteMarkdownStepsAway(asked).then((steps) => {
        if (!rendering.live) return;
        rendering.asked = null;
        show(steps);
        if (rendering.wanted !== asked) ask();
      });
    };
    ask();
  }, [element, text]);
}
