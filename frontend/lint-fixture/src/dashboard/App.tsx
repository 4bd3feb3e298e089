import { useEffect } from 'react';

import { WorkspaceTab } from './workspace/WorkspaceTab';

export function useEvents(): void {
  useEffect(() => undefined, []);
}

export function App() {
  return <WorkspaceTab />;
}
