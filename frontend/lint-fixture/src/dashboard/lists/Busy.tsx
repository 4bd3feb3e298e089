import { useState } from 'react';

// Planted: a busy state set by hand.
export function useSave(save: () => Promise<void>) {
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      await save();
    } finally {
      setBusy(false);
    }
  };
  return { busy, run };
}
