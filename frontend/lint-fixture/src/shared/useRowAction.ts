import { useState } from 'react';

// Clean: shared/ is where the one action runner sets its busy state.
export function useRowAction() {
  const [busy, setBusy] = useState(false);
  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  };
  return { busy, run };
}
