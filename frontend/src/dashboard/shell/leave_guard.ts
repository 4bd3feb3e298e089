// The editor's unsaved-changes question: a view that holds unsaved work sets
// this, and back navigation asks it before leaving (true: leave).
export const leaveGuard: { current: (() => Promise<boolean>) | null } = { current: null };
