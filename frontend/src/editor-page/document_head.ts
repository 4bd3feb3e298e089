// The head of a file on the editor page: its front matter block, kept byte
// for byte around what the block editor writes, and the badges the header
// shows from its fields. The block is read by the pages' one front-matter
// reader (shared/front_matter.ts), so the page and the back end agree on
// where it ends.

import { type Locale, type Translate } from '../shared/core/i18n';
import { formatDecimal } from '../shared/dates';
import { parseFrontmatter } from '../shared/front_matter';
import { documentTypeLabel } from '../shared/labels';

export interface FrontMatterSplit {
  // The block up to and including its closing line (with that line's line
  // break when it has one); empty when the text has none.
  block: string;
  // The block's scalar values.
  fields: Record<string, string>;
  body: string;
}

export function splitFrontMatter(text: string): FrontMatterSplit {
  const { fields, body, bodyStart } = parseFrontmatter(text);
  return { block: text.slice(0, bodyStart), fields, body };
}

// The file's text from its front matter block, as read, and the rendered
// Markdown of the blocks. A closing line that ended the file gets the line
// break the body needs after it.
export function joinFrontMatter(block: string, markdown: string): string {
  if (block !== '' && markdown !== '' && !block.endsWith('\n')) return `${block}\n${markdown}`;
  return block + markdown;
}

// The badges of the header, in this order, each only when present, in the
// page's language: the card's type by its label, importance and confidence
// with the language's decimal sign.
export function metaBadges(fields: Record<string, string>, t: Translate, locale: Locale): string[] {
  const out: string[] = [];
  if (fields.type) out.push(documentTypeLabel(fields.type, t));
  const score = (value: string) => {
    const digits = /^-?\d*\.(\d+)$/.exec(value)?.[1]?.length ?? 0;
    return Number.isFinite(Number(value)) ? formatDecimal(value, digits, locale) : value;
  };
  if (fields.importance) out.push(t('editor.badge.importance', { value: score(fields.importance) }));
  if (fields.confidence) out.push(t('editor.badge.confidence', { value: score(fields.confidence) }));
  if (fields.section) out.push(fields.section);
  return out;
}
