// The one way a page tells of a failure or asks a yes-or-no question: in
// the page itself, never through the browser's alert or confirm boxes.
//
// `reportError` adds a notice that stays until the user closes it (the
// same text twice stays one notice); `askConfirm` queues a question and
// resolves true for yes, false for no or when the question is closed. The
// page shows both through `NoticeHost` (shared/controls), mounted once by
// every page; the store is plain so that hooks and rules can call it
// without React.

export interface ErrorNotice {
  id: number;
  text: string;
}

export interface ConfirmOptions {
  title?: string;
  okLabel?: string;
  cancelLabel?: string;
  // A question about deleting or another step that cannot be undone.
  danger?: boolean;
}

export interface Question {
  id: number;
  message: string;
  options: ConfirmOptions;
}

export interface NoticeState {
  errors: readonly ErrorNotice[];
  questions: readonly Question[];
  hosts: number;
}

let state: NoticeState = { errors: [], questions: [], hosts: 0 };
let nextId = 1;
const answers = new Map<number, (yes: boolean) => void>();
const listeners = new Set<() => void>();

function set(next: NoticeState): void {
  state = next;
  for (const listener of listeners) listener();
}

export function subscribeNotices(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function noticeState(): NoticeState {
  return state;
}

export function reportError(text: string): void {
  if (state.errors.some((notice) => notice.text === text)) return;
  set({ ...state, errors: [...state.errors, { id: nextId++, text }] });
}

export function dismissError(id: number): void {
  set({ ...state, errors: state.errors.filter((notice) => notice.id !== id) });
}

export function askConfirm(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  return new Promise((resolve) => {
    const id = nextId++;
    answers.set(id, resolve);
    set({ ...state, questions: [...state.questions, { id, message, options }] });
  });
}

export function answerQuestion(id: number, yes: boolean): void {
  const resolve = answers.get(id);
  answers.delete(id);
  set({ ...state, questions: state.questions.filter((question) => question.id !== id) });
  resolve?.(yes);
}

// Whether a page has a host mounted that shows the questions.
export function hasNoticeHost(): boolean {
  return state.hosts > 0;
}

export function hostMounted(): () => void {
  set({ ...state, hosts: state.hosts + 1 });
  return () => set({ ...state, hosts: state.hosts - 1 });
}
