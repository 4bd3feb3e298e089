// What the agent's terminal lets through to the agent besides keys: pasted
// text and the links the agent prints.
//
// A paste is text, never keys: ESC and the other C0 controls but tab, line
// feed and carriage return, DEL and the C1 controls are dropped, so no paste
// (whatever a web page put on the clipboard) can end the agent's bracketed
// paste early or send a key of its own. The terminal then brackets the clean
// text when the agent asked for bracketed paste.
//
// An OSC 8 link of the agent's output opens in the system's browser when it
// is an http or https address; any other is inert.

// eslint-disable-next-line no-control-regex -- the control characters are what is dropped
const PASTE_CONTROLS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g;

export const BRACKET_START = '\u001b[200~';
export const BRACKET_END = '\u001b[201~';

export function pasteText(text: string): string {
  return text.replace(PASTE_CONTROLS, '');
}

// Data the terminal is about to send: a bracketed paste that reached it by
// another way than our paste handler gets the same cleaning; keys pass.
export function safeTerminalData(data: string): string {
  if (data.length < BRACKET_START.length + BRACKET_END.length) return data;
  if (!data.startsWith(BRACKET_START) || !data.endsWith(BRACKET_END)) return data;
  const inner = data.slice(BRACKET_START.length, data.length - BRACKET_END.length);
  return BRACKET_START + pasteText(inner) + BRACKET_END;
}

export function openableLink(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  // eslint-disable-next-line no-control-regex -- an address with a control character is refused
  if (/[\u0000-\u001f\u007f-\u009f]/.test(text)) return null;
  return text;
}
