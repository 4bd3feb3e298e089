// The editor's unsaved-changes question: a view that holds unsaved work sets
// this, and back navigation asks it before leaving.
export const leaveGuard: { current: (() => boolean) | null } = { current: null };
