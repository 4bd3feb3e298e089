// Digests of the inline scripts of the built pages, for the Content Security
// Policy the program serves with each page (script-src 'self' plus these).
// A digest is taken over the exact text between <script> and </script>, as
// the web view computes it.

import { createHash } from 'node:crypto';

// The bodies of the inline classic scripts of a page (those without `src`),
// in document order.
export function inlineScripts(html: string): string[] {
  const bodies: string[] = [];
  const script = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
  for (const match of html.matchAll(script)) {
    if (/\bsrc\s*=/i.test(match[1])) continue;
    bodies.push(match[2]);
  }
  return bodies;
}

// The CSP source expression of a script body: 'sha256-<base64>'.
export function scriptDigest(body: string): string {
  return `'sha256-${createHash('sha256').update(body, 'utf8').digest('base64')}'`;
}

export function inlineScriptDigests(html: string): string[] {
  return inlineScripts(html).map(scriptDigest);
}
