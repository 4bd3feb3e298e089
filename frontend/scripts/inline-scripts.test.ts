import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';

import { inlineScriptDigests, inlineScripts } from './inline-scripts';

describe('inline script digests', () => {
  it('takes the exact body of classic inline scripts and skips external ones', () => {
    const body = "\n  document.documentElement.setAttribute('data-skin', 'retro');\n";
    const html = `<!doctype html><head><script>${body}</script>
      <script type="module" crossorigin src="./assets/dashboard-x.js"></script></head>`;
    expect(inlineScripts(html)).toEqual([body]);
    const expected = createHash('sha256').update(body).digest('base64');
    expect(inlineScriptDigests(html)).toEqual([`'sha256-${expected}'`]);
  });

  it('matches a known SHA-256 value and finds nothing in a page without scripts', () => {
    // SHA-256 of "abc", standard Base64.
    expect(inlineScriptDigests('<script>abc</script>')).toEqual([
      "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='",
    ]);
    expect(inlineScriptDigests('<p>no scripts</p>')).toEqual([]);
  });
});
