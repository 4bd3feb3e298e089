// Markdown steps (./markdown_steps.ts) put into an element of the page one
// at a time, and taken back from the end: a text that changes keeps the
// elements of the steps it shares with the text shown before, and only the
// rest is replaced. Each step's HTML is parsed where it goes, in the
// element the renderer's HTML puts it in, so the element ends holding
// exactly the DOM of the whole HTML. Called by the page's Markdown views
// only (./useSteppedMarkdown.ts).

import type { MarkdownStep } from './markdown_steps';

interface Placed {
  step: MarkdownStep;
  // The nodes the step added to the element it went into.
  nodes: ChildNode[];
  // The element an "enter" step fills next.
  element: Element | null;
}

// What an element shows of its steps.
export interface ShownSteps {
  root: Element;
  placed: Placed[];
  // The elements being filled, innermost last.
  open: Element[];
}

export const showSteps = (root: Element): ShownSteps => ({ root, placed: [], open: [] });

export const shownSteps = (shown: ShownSteps): MarkdownStep[] => shown.placed.map((placed) => placed.step);

// Removes what the steps after the first `count` added.
export function keepSteps(shown: ShownSteps, count: number): void {
  if (count >= shown.placed.length) return;
  for (let i = shown.placed.length - 1; i >= count; i -= 1) {
    for (const node of shown.placed[i].nodes) node.remove();
  }
  shown.placed.length = count;
  shown.open = [];
  for (const placed of shown.placed) {
    if (placed.step.kind === 'enter' && placed.element) shown.open.push(placed.element);
    else if (placed.step.kind === 'leave') shown.open.pop();
  }
}

// Adds one step after the others; returns the nodes it added.
export function placeStep(shown: ShownSteps, step: MarkdownStep): ChildNode[] {
  const parent = shown.open.at(-1) ?? shown.root;
  if (step.kind === 'leave') {
    shown.open.pop();
    shown.placed.push({ step, nodes: [], element: null });
    return [];
  }
  const before = parent.lastChild;
  parent.insertAdjacentHTML('beforeend', step.kind === 'html' ? step.html : step.open + step.close);
  const nodes: ChildNode[] = [];
  for (let node = before ? before.nextSibling : parent.firstChild; node; node = node.nextSibling) nodes.push(node);
  let element: Element | null = null;
  if (step.kind === 'enter') {
    // Without an element (the tags are the renderer's: it has one) the
    // content goes into the parent.
    element = (nodes.find((node) => node.nodeType === Node.ELEMENT_NODE) as Element | undefined) ?? parent;
    shown.open.push(element);
  }
  shown.placed.push({ step, nodes, element });
  return nodes;
}
