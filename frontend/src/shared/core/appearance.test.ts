import { describe, expect, it } from 'vitest';

import dashboardHtml from '../../../dashboard.html?raw';
import { SKIN_CHOICE_ENABLED, resolveAppearance } from './appearance';

const prePaint = /<script>([\s\S]*?)<\/script>/.exec(dashboardHtml)![1];

// Runs the dashboard's inline pre-paint script against a stand-in document
// and returns the attributes it set.
function runPrePaint(script: string, skin: string | null, theme: string | null, dark: boolean | 'throws') {
  const attributes: Record<string, string> = {};
  const document = { documentElement: { setAttribute: (name: string, value: string) => (attributes[name] = value) } };
  const localStorage = {
    getItem: (key: string) => (key === 'mvl.skin' ? skin : key === 'mvl.theme' ? theme : null),
  };
  const window = {
    matchMedia: () => {
      if (dark === 'throws') throw new Error('no media queries');
      return { matches: dark };
    },
  };
  new Function('document', 'localStorage', 'window', script)(document, localStorage, window);
  return { skin: attributes['data-skin'], theme: attributes['data-theme'] };
}

const stored: [string | null, string | null, boolean][] = [
  [null, null, false],
  [null, null, true],
  ['retro', 'dark', true],
  ['classic', 'dark', false],
  ['classic', 'light', true],
  ['classic', 'sepia', true],
  ['other', null, false],
];

describe('appearance', () => {
  it('is the retro skin in the light theme while the skin choice is off', () => {
    expect(SKIN_CHOICE_ENABLED).toBe(false);
    for (const [skin, theme, dark] of stored) {
      expect(resolveAppearance(skin, theme, dark)).toEqual({ skin: 'retro', theme: 'light' });
    }
  });

  it.each([
    ['retro', 'dark', true, 'retro', 'light'],
    ['classic', 'dark', false, 'classic', 'dark'],
    ['classic', 'light', true, 'classic', 'light'],
    [null, null, true, 'classic', 'dark'],
    [null, 'sepia', false, 'classic', 'light'],
    ['Retro', null, false, 'classic', 'light'],
  ])('with the choice on, skin %j theme %j dark %j gives %s %s', (skin, theme, dark, wantSkin, wantTheme) => {
    expect(resolveAppearance(skin, theme, dark, true)).toEqual({ skin: wantSkin, theme: wantTheme });
  });

  it('is repeated by the pre-paint script of the dashboard page, switch and all', () => {
    expect(prePaint).toContain(`var skinChoice = ${SKIN_CHOICE_ENABLED};`);
    const withChoice = prePaint.replace('var skinChoice = false;', 'var skinChoice = true;');
    for (const [skin, theme, dark] of stored) {
      expect(runPrePaint(prePaint, skin, theme, dark)).toEqual(resolveAppearance(skin, theme, dark));
      expect(runPrePaint(withChoice, skin, theme, dark)).toEqual(resolveAppearance(skin, theme, dark, true));
    }
  });

  it('reads an unavailable system preference as light in the pre-paint script', () => {
    const withChoice = prePaint.replace('var skinChoice = false;', 'var skinChoice = true;');
    expect(runPrePaint(withChoice, 'classic', 'dark', 'throws')).toEqual({ skin: 'classic', theme: 'dark' });
    expect(runPrePaint(withChoice, null, null, 'throws')).toEqual({ skin: 'classic', theme: 'light' });
  });
});
