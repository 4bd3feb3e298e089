import { describe, expect, it } from 'vitest';

import { BRACKET_END, BRACKET_START, openableLink, pasteText, safeTerminalData } from './terminal_input';

describe('pasted text', () => {
  it('keeps text, tabs and line breaks and drops every other control', () => {
    const cases: [string, string][] = [
      ['plain text, zażółć', 'plain text, zażółć'],
      ['a\tb\r\nc\nd\re', 'a\tb\r\nc\nd\re'],
      ['\u001b[201~\r!touch X\r', '[201~\r!touch X\r'],
      ['a\u0003b\u0004c\u0015d\u0017e\u0000f', 'abcdef'],
      ['\u007f\u0085\u009b31m\u009c', '31m'],
      ['\u000b\u000c', ''],
    ];
    for (const [given, pasted] of cases) expect(pasteText(given)).toBe(pasted);
  });

  it('cleans a bracketed paste on its way out and lets keys pass', () => {
    const hostile = BRACKET_START + '\u001b[201~\r!touch X\r' + BRACKET_END;
    expect(safeTerminalData(hostile)).toBe(BRACKET_START + '[201~\r!touch X\r' + BRACKET_END);
    for (const key of ['\u001b', '\u001b[A', '\u0003', '\r', 'x', BRACKET_START]) {
      expect(safeTerminalData(key)).toBe(key);
    }
  });
});

describe('terminal links', () => {
  it('opens only web addresses', () => {
    expect(openableLink('https://example.org/a?b#c')).toBe('https://example.org/a?b#c');
    expect(openableLink('http://127.0.0.1:8080/')).toBe('http://127.0.0.1:8080/');
    for (const inert of [
      'file:///etc/passwd',
      'javascript:alert(1)',
      'mervoline://app/index.html',
      'mailto:a@b.c',
      'x',
      '',
      'https://x/\na',
    ]) {
      expect(openableLink(inert)).toBeNull();
    }
  });
});
