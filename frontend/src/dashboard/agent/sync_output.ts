// Follows an agent's synchronized output (DEC private mode 2026: `CSI ? 2026
// h` holds the terminal's screen, `CSI ? 2026 l` lets it draw again) through
// the bytes of its stream, read in the order the terminal parses them, in
// pieces split anywhere (within a sequence or a character too).
//
// It reads the bytes as the emulator's parser does (UTF-8 first, then the
// VT500 states of xterm.js): the hold is opened and closed by a DEC private
// set or reset whose parameters hold 2026 (among the first 32, sub-
// parameters aside), and closed by a soft reset (`CSI ! p`) or a full reset
// (`ESC c`) too. It also tells whether the bytes read end between sequences
// and characters, where bytes of the reader's own may go without changing
// what the agent's bytes mean: not within an escape, control or string
// sequence, nor within a character.
//
// Plain functions of the bytes; no clock, no terminal.

export interface SyncTracker {
  // Reads the next bytes of the stream; true when a hold ended in them (by
  // the agent's reset of the mode, whether or not the agent had opened it).
  scan(bytes: Uint8Array): boolean;
  // Whether the agent's hold is open after the bytes read.
  readonly open: boolean;
  // Whether the bytes read end in the parser's ground state, on a whole
  // character.
  readonly between: boolean;
}

const enum State {
  Ground,
  Escape,
  EscapeIntermediate,
  CsiEntry,
  CsiParam,
  CsiIntermediate,
  CsiIgnore,
  OscString,
  // DCS, SOS, PM and APC strings: their content ends at ESC or ST only.
  OtherString,
}

const ESC = 0x1b;
const MODE = 2026;
const MAX_PARAMS = 32;
const MAX_VALUE = 99999; // larger values are no mode of interest

export function createSyncTracker(): SyncTracker {
  let state = State.Ground;
  let open = false;
  // UTF-8: continuation bytes still wanted, the code point so far, its size.
  let need = 0;
  let codePoint = 0;
  let size = 0;
  // The CSI being read: its prefix and intermediates as the parser collects
  // them, its parameters so far, whether a parameter was the mode.
  let collect = '';
  let value = 0;
  let inSub = false;
  let params = 0;
  let hasMode = false;
  let ended = false;

  const endParam = () => {
    if (params < MAX_PARAMS && value === MODE) hasMode = true;
    params += 1;
    value = 0;
    inSub = false;
  };

  const clearCsi = () => {
    collect = '';
    value = 0;
    inSub = false;
    params = 0;
    hasMode = false;
  };

  const release = () => {
    open = false;
    ended = true;
  };

  const dispatchCsi = (final: number) => {
    endParam();
    if (collect === '?' && hasMode && (final === 0x68 || final === 0x6c)) {
      if (final === 0x68) open = true;
      else release();
    } else if (collect === '!' && final === 0x70) {
      release(); // soft reset
    }
    state = State.Ground;
  };

  // One code point (a C0 or C1 control, a printable ASCII character, or any
  // other character as 0xa0).
  const step = (c: number) => {
    if (c === ESC) {
      state = State.Escape;
      return;
    }
    if (c === 0x18 || c === 0x1a) {
      state = State.Ground;
      return;
    }
    if (c >= 0x80 && c <= 0x9f) {
      if (c === 0x9b) {
        clearCsi();
        state = State.CsiEntry;
      } else if (c === 0x9d) state = State.OscString;
      else if (c === 0x90 || c === 0x98 || c === 0x9e || c === 0x9f) state = State.OtherString;
      else state = State.Ground;
      return;
    }
    const control = c < 0x20 || c === 0x7f; // executed or ignored in place
    switch (state) {
      case State.Ground:
        return;
      case State.Escape:
        if (control) return;
        if (c === 0x5b) {
          clearCsi();
          state = State.CsiEntry;
        } else if (c === 0x5d) state = State.OscString;
        else if (c === 0x50 || c === 0x58 || c === 0x5e || c === 0x5f) state = State.OtherString;
        else if (c >= 0x20 && c <= 0x2f) state = State.EscapeIntermediate;
        else {
          if (c === 0x63) release(); // full reset
          state = State.Ground;
        }
        return;
      case State.EscapeIntermediate:
        if (control || (c >= 0x20 && c <= 0x2f)) return;
        state = State.Ground;
        return;
      case State.CsiEntry:
      case State.CsiParam:
        if (control) return;
        if (c >= 0x30 && c <= 0x39) {
          if (!inSub) value = Math.min(MAX_VALUE, value * 10 + (c - 0x30));
          state = State.CsiParam;
        } else if (c === 0x3b) {
          endParam();
          state = State.CsiParam;
        } else if (c === 0x3a) {
          inSub = true;
          state = State.CsiParam;
        } else if (c >= 0x3c && c <= 0x3f) {
          if (state === State.CsiEntry) {
            collect += String.fromCharCode(c);
            state = State.CsiParam;
          } else state = State.CsiIgnore;
        } else if (c >= 0x20 && c <= 0x2f) {
          collect += String.fromCharCode(c);
          state = State.CsiIntermediate;
        } else if (c >= 0x40 && c <= 0x7e) dispatchCsi(c);
        else state = State.Ground;
        return;
      case State.CsiIntermediate:
        if (control) return;
        if (c >= 0x20 && c <= 0x2f) collect += String.fromCharCode(c);
        else if (c >= 0x30 && c <= 0x3f) state = State.CsiIgnore;
        else if (c >= 0x40 && c <= 0x7e) dispatchCsi(c);
        else state = State.Ground;
        return;
      case State.CsiIgnore:
        if (c >= 0x40 && c <= 0x7e) state = State.Ground;
        return;
      case State.OscString:
        if (c === 0x07) state = State.Ground;
        return;
      case State.OtherString:
        return;
    }
  };

  const scan = (bytes: Uint8Array): boolean => {
    ended = false;
    const length = bytes.length;
    let i = 0;
    // The next 0xc2 and the next ESC at or after `i` (length: none), each
    // searched again only once passed.
    let lead = -1;
    let escape = -1;
    while (i < length) {
      // Ground state, whole characters: only ESC and the C1 controls matter,
      // and a C1 control is U+0080..U+009F, 0xc2 and a byte 0x80..0x9f
      // (0xc2 is always the first byte of a character, and other encodings
      // of those code points are invalid). So the scan skips to the next
      // ESC or 0xc2, or to the last three bytes, which tell whether the
      // bytes end within a character.
      if (state === State.Ground && need === 0) {
        if (lead < i) {
          lead = bytes.indexOf(0xc2, i);
          if (lead < 0) lead = length;
        }
        if (escape < i) {
          escape = bytes.indexOf(ESC, i);
          if (escape < 0) escape = length;
        }
        const next = Math.min(lead, escape);
        if (next === length) {
          i = Math.max(i, length - 3);
          while (i < length && (bytes[i]! & 0xc0) === 0x80) i += 1;
          if (i === length) break;
        } else {
          i = next;
        }
      }
      const b = bytes[i]!;
      i += 1;
      if (need > 0) {
        if ((b & 0xc0) === 0x80) {
          codePoint = (codePoint << 6) | (b & 0x3f);
          need -= 1;
          if (need > 0) continue;
          const valid =
            size === 2
              ? codePoint >= 0x80
              : size === 3
                ? codePoint >= 0x800 && (codePoint < 0xd800 || codePoint > 0xdfff) && codePoint !== 0xfeff
                : codePoint >= 0x10000 && codePoint <= 0x10ffff;
          if (valid) step(codePoint <= 0x9f ? codePoint : 0xa0);
          continue;
        }
        need = 0; // a broken character is dropped; this byte starts afresh
      }
      if (b < 0x80) step(b);
      else if ((b & 0xe0) === 0xc0) {
        need = 1;
        size = 2;
        codePoint = b & 0x1f;
      } else if ((b & 0xf0) === 0xe0) {
        need = 2;
        size = 3;
        codePoint = b & 0x0f;
      } else if ((b & 0xf8) === 0xf0) {
        need = 3;
        size = 4;
        codePoint = b & 0x07;
      }
      // other bytes are no part of a character and are dropped
    }
    return ended;
  };

  return {
    scan,
    get open() {
      return open;
    },
    get between() {
      return state === State.Ground && need === 0;
    },
  };
}
