// The core module every page loads: the raw bridge to the program, the
// locale and the UI texts, the storage keys, the appearance rule, and the
// page start.

export * from './bridge';
export { JSON_PIECE, jsonPieces } from './json_pieces';
export * from './storage';
export * from './i18n';
export { collator, dateTimeFormat, listFormat, numberFormat } from './formatters';
export * from './appearance';
export { I18nProvider, useI18n, type I18nValue } from './I18nProvider';
export { FIRST_VIEW_MARK, markFirstView, mountPage } from './page';
