// The two catalogues as a reader sees them: a Polish screen shows no
// English text and an English screen no Polish one, and a person's name is
// never put where Polish grammar would have to inflect it.

import { describe, expect, it } from 'vitest';

import { type Catalogue, catalogueOf } from './i18n';

function texts(node: Catalogue, prefix = ''): [string, string][] {
  return Object.entries(node).flatMap(([name, value]) =>
    typeof value === 'string' ? [[prefix + name, value] as [string, string]] : texts(value, `${prefix}${name}.`),
  );
}

const en = new Map(texts(catalogueOf('en')));
const pl = new Map(texts(catalogueOf('pl')));

// The words of a message without its arguments and choices' selectors.
function words(message: string): string {
  return message.replace(/\{\s*\w+\s*,\s*(plural|select)\s*,/g, '{').replace(/\{\s*\w+\s*\}/g, ' ');
}

// Texts that are the same in both languages: names, file names, the word
// "Agent" and words Polish has taken over as they are.
const SAME_IN_BOTH = new Set([
  'capture.link',
  'capture.urlPlaceholder',
  'journal.status',
  'journal.memoryWhere',
  'friction.markdown',
  'agent.bar',
  'agent.terminal',
  'agent.agent',
  'nav.brand',
  'backendCard.portal',
  'settings.langPl',
  'settings.langEn',
  'fileChat.title',
  'panel.folder',
  'create.folder',
  'analysis.kwel',
  'editor.modelTier',
]);

// English words that have no place in a Polish sentence.
const ENGLISH_WORDS =
  /\b(the|and|of|with|your|is|are|for|not|error|saved|restored|confidence|importance|cancel|delete|this|from|none|ready|deliverable|procedure)\b/i;
const POLISH_LETTERS = /[ąćęłńóśźż]/i;

describe('catalogues', () => {
  it('hold the same keys in the same order', () => {
    expect([...pl.keys()]).toEqual([...en.keys()]);
  });

  it('show no English on a Polish screen', () => {
    const english = [...pl].filter(([key, text]) => {
      if (SAME_IN_BOTH.has(key)) return false;
      const shown = words(text);
      return ENGLISH_WORDS.test(shown) || (text === en.get(key) && /[a-z]{3}/i.test(shown));
    });
    expect(english).toEqual([]);
  });

  it('show no Polish on an English screen', () => {
    const polish = [...en].filter(([key, text]) => key !== 'settings.langPl' && POLISH_LETTERS.test(words(text)));
    expect(polish).toEqual([]);
  });

  it('never put a name where Polish would inflect it', () => {
    // "zatwierdzona przez Ewa Lis" would need "Ewę Lis"; "zatwierdzenie:
    // Ewa Lis" needs no form of the name.
    // (The reader of a note's effect gets a phrase of the catalogue, already
    // in its case: "dla zespołu".)
    const inflected = [...pl].filter(
      ([key, text]) =>
        key !== 'notes.choiceEffect' &&
        /\b(przez|od|dla|u|z|ze|przy|o)\s+\{(who|author|by|approver|person|sender|pm)\}/.test(text),
    );
    expect(inflected).toEqual([]);
  });
});
