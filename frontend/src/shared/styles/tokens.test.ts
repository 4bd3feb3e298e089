// Every text colour of the tokens on every background it is drawn on, in
// each skin, at WCAG AA: the ratios are computed from the values of
// tokens.css, so a changed token that breaks a pair fails here.

import { readFileSync } from 'node:fs';

import { describe, expect, it } from 'vitest';

import { contrastRatio, over, parseColour, type Rgba } from './contrast';

const sheet = readFileSync(new URL('./tokens.css', import.meta.url), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');

function block(selector: string): Map<string, string> {
  const declarations = new Map<string, string>();
  for (const match of sheet.matchAll(/([^{}]+)\{([^}]*)\}/g)) {
    if (match[1].trim() !== selector) continue;
    for (const line of match[2].matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) declarations.set(line[1], line[2].trim());
  }
  return declarations;
}

const base = block(':root');
const SKINS: Record<string, Map<string, string>> = {
  'classic light': base,
  'classic dark': new Map([...base, ...block(":root[data-skin='classic'][data-theme='dark']")]),
  retro: new Map([...base, ...block(":root[data-skin='retro']")]),
};

function colour(tokens: Map<string, string>, name: string): Rgba {
  let value = tokens.get(name);
  for (let depth = 0; value?.startsWith('var(') && depth < 8; depth += 1) {
    value = tokens.get(value.slice(4, -1).trim());
  }
  const parsed = value === undefined ? null : parseColour(value);
  if (!parsed) throw new Error(`${name} is not a colour: ${value}`);
  return parsed;
}

// A background as painted: a translucent one over the page's background.
function background(tokens: Map<string, string>, name: string, beneath = '--bg'): Rgba {
  const painted = colour(tokens, name);
  return painted.a < 1 ? over(painted, background(tokens, beneath)) : painted;
}

const PAGE_BACKGROUNDS = ['--bg', '--bg-2', '--surface', '--panel'];
const TEXTS = [
  '--text',
  '--text-2',
  '--text-3',
  '--accent',
  '--danger',
  '--ok',
  '--warn',
  '--priority',
  '--stat-figure',
  '--red',
  '--amber',
  '--green',
  '--violet',
];

// [text, background (laid over --surface when translucent), least ratio]
const PAIRS: [string, string, number][] = [
  ...TEXTS.flatMap((text) => PAGE_BACKGROUNDS.map((bg): [string, string, number] => [text, bg, 4.5])),
  // Marks, icons and the borders of fields and boxes: 3:1 (non-text).
  ...['--text-4', '--border-control', '--focus'].flatMap((mark) =>
    PAGE_BACKGROUNDS.map((bg): [string, string, number] => [mark, bg, 3]),
  ),
  ['--accent-text', '--accent', 4.5],
  ['--ink-text', '--ink', 4.5],
  ['--danger-text', '--danger', 4.5],
  ['--danger-text', '--danger-strong', 4.5],
  ['--accent', '--accent-soft', 4.5],
  ['--text', '--accent-soft', 4.5],
  // The small labels of a picked paragraph (its number in the margin).
  ['--text-3', '--accent-soft', 4.5],
  ['--danger', '--danger-bg', 4.5],
  ['--ok', '--ok-bg', 4.5],
  ['--warn', '--warn-bg', 4.5],
  ['--text', '--warn-bg', 4.5],
  ['--text-2', '--bg-2', 4.5],
  ...['new', 'draft', 'review', 'done', 'stale', 'archived'].map((s): [string, string, number] => [
    `--st-${s}`,
    `--st-${s}-bg`,
    4.5,
  ]),
  ...['fact', 'procedure', 'comparison', 'insight', 'concept', 'reference'].map((k): [string, string, number] => [
    `--kind-${k}`,
    `--kind-${k}-bg`,
    4.5,
  ]),
  ...['todo', 'review', 'active', 'archived'].map((c): [string, string, number] => [
    `--col-${c}`,
    `--col-${c}-bg`,
    4.5,
  ]),
];

describe('contrast', () => {
  it('computes the WCAG ratios of known pairs', () => {
    const ratio = (fg: string, bg: string) => contrastRatio(parseColour(fg)!, parseColour(bg)!);
    expect(ratio('#000', '#fff')).toBeCloseTo(21, 5);
    expect(ratio('#777777', '#ffffff')).toBeCloseTo(4.48, 2);
    expect(ratio('#fff', '#fff')).toBe(1);
    // Half-transparent black over white paints as #808080.
    expect(ratio('rgba(0, 0, 0, 0.5)', '#ffffff')).toBeCloseTo(ratio('#808080', '#ffffff'), 1);
    expect(parseColour('linear-gradient(#fff, #000)')).toBeNull();
  });
});

describe.each(Object.entries(SKINS))('the %s tokens', (_skin, tokens) => {
  it('meet WCAG AA for every text and mark on its backgrounds', () => {
    const failing = PAIRS.flatMap(([fg, bg, least]) => {
      const ratio = contrastRatio(colour(tokens, fg), background(tokens, bg, bg === '--panel' ? '--bg' : '--surface'));
      return ratio + 1e-9 < least ? [`${fg} on ${bg}: ${ratio.toFixed(2)} < ${least}`] : [];
    });
    expect(failing).toEqual([]);
  });
});

// The settings window's own palette, over the skin beneath it: the texts
// and marks the window draws on its page, its raised rows and its footer.
const SYNC_WINDOW = new Map([...SKINS.retro, ...block('.sync-window-palette')]);
const SYNC_BACKGROUNDS = ['--bg', '--bg-2', '--surface'];
const SYNC_PAIRS: [string, string, number][] = [
  ...['--text', '--text-2', '--text-3', '--danger', '--ok'].flatMap((text) =>
    SYNC_BACKGROUNDS.map((bg): [string, string, number] => [text, bg, 4.5]),
  ),
  ...['--text-4', '--border-control', '--focus', '--accent'].flatMap((mark) =>
    SYNC_BACKGROUNDS.map((bg): [string, string, number] => [mark, bg, 3]),
  ),
  ['--accent-text', '--accent', 4.5],
  ['--ink-text', '--ink', 4.5],
  ['--text', '--accent-soft', 4.5],
];

describe('the settings window palette', () => {
  it('meets WCAG AA for every text and mark the window draws', () => {
    const failing = SYNC_PAIRS.flatMap(([fg, bg, least]) => {
      const ratio = contrastRatio(colour(SYNC_WINDOW, fg), background(SYNC_WINDOW, bg));
      return ratio + 1e-9 < least ? [`${fg} on ${bg}: ${ratio.toFixed(2)} < ${least}`] : [];
    });
    expect(failing).toEqual([]);
  });
});
