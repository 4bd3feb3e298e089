import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { keepSteps, placeStep, showSteps, shownSteps } from './markdown_dom';
import { type MarkdownStep, sharedSteps, stepsHtml } from './markdown_steps';
import { remoteMarkdownSteps } from './remote_renderer';

// A stand-in for the page's elements: an "enter" step's HTML becomes one
// element that writes its tags around its children, any other HTML one text
// node that writes it as it is; what the element holds, written out, is the
// HTML the steps put in.
class FakeNode {
  parent: FakeElement | null = null;
  constructor(
    readonly nodeType: number,
    readonly html: string,
  ) {}
  get nextSibling(): FakeNode | null {
    const siblings = this.parent?.children ?? [];
    return siblings[siblings.indexOf(this) + 1] ?? null;
  }
  remove(): void {
    if (!this.parent) return;
    this.parent.children.splice(this.parent.children.indexOf(this), 1);
    this.parent = null;
  }
  write(): string {
    return this.html;
  }
}

class FakeElement extends FakeNode {
  children: FakeNode[] = [];
  constructor(
    readonly open: string,
    readonly close: string,
    // The HTML each "enter" step adds, by its opening and closing tags.
    readonly enters: Map<string, [string, string]>,
  ) {
    super(1, '');
  }
  get firstChild(): FakeNode | null {
    return this.children[0] ?? null;
  }
  get lastChild(): FakeNode | null {
    return this.children.at(-1) ?? null;
  }
  insertAdjacentHTML(_where: 'beforeend', html: string): void {
    const tags = this.enters.get(html);
    const node = tags ? new FakeElement(tags[0], tags[1], this.enters) : new FakeNode(3, html);
    node.parent = this;
    this.children.push(node);
  }
  override write(): string {
    return this.open + this.children.map((child) => child.write()).join('') + this.close;
  }
}

function fakeRoot(...lists: MarkdownStep[][]): FakeElement {
  const enters = new Map<string, [string, string]>();
  for (const steps of lists) {
    for (const step of steps) if (step.kind === 'enter') enters.set(step.open + step.close, [step.open, step.close]);
  }
  return new FakeElement('', '', enters);
}

// Shows `before`, stops after `stopAt` of the steps of `after` (a render
// that a newer text overtook), then shows `after` whole, as the view does.
function showInTurn(before: MarkdownStep[], after: MarkdownStep[], stopAt: number) {
  const root = fakeRoot(before, after);
  const shown = showSteps(root as unknown as Element);
  for (const step of before) placeStep(shown, step);
  let kept = sharedSteps(shownSteps(shown), after);
  keepSteps(shown, kept);
  for (const step of after.slice(kept, Math.max(kept, stopAt))) placeStep(shown, step);
  kept = sharedSteps(shownSteps(shown), after);
  keepSteps(shown, kept);
  const added = after.length - kept;
  for (const step of after.slice(kept)) placeStep(shown, step);
  return { html: root.write(), kept, added };
}

const globals = globalThis as { Node?: unknown };
const hadNode = 'Node' in globals;
beforeAll(() => {
  if (!hadNode) globals.Node = { ELEMENT_NODE: 1 };
});
afterAll(() => {
  if (!hadNode) delete globals.Node;
});

describe('steps in an element', () => {
  const long = (n: number) => 'w'.repeat(n);
  const cases: [string, string, string][] = [
    ['a growing word', long(200_000), long(300_000)],
    ['a word that becomes a list', `${long(200_000)}\n`, `${long(200_000)}\n\n- a\n- ${long(100_000)}\n`],
    ['a list that loses its end', `- a\n- ${long(150_000)}\n- ${long(90_000)} **b**\n`, `- a\n- ${long(150_000)}\n`],
    [
      'a table that grows',
      `| a |\n|---|\n| ${long(90_000)} |\n`,
      `| a |\n|---|\n| ${long(90_000)} |\n| ${long(90_000)} |\n`,
    ],
    ['a quote that changes at its start', `> ${long(100_000)}\n`, `> x ${long(100_000)}\n`],
    ['nothing left', `${long(100_000)}`, ''],
  ];

  it.each(cases)('end holding the HTML of the latest text: %s', (_name, before, after) => {
    const first = remoteMarkdownSteps(before);
    const next = remoteMarkdownSteps(after);
    for (const stopAt of [0, 1, Math.floor(next.length / 2), next.length]) {
      expect(showInTurn(first, next, stopAt).html).toBe(stepsHtml(next));
    }
  });

  it('keep what the text shown shares with the next', () => {
    const first = remoteMarkdownSteps(long(300_000));
    const next = remoteMarkdownSteps(`${long(300_000)} and more`);
    const { kept, added } = showInTurn(first, next, 0);
    expect(kept).toBeGreaterThan(first.length - 3);
    expect(added).toBeLessThan(4);
  });
});
