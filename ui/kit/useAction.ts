import { useState } from 'react';

// One user action at a time: busy while it runs, its failure turned into a line of text.
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async (action: () => Promise<void>, describe: (failure: unknown) => string) => {
    setBusy(true);
    setError('');
    try {
      await action();
    } catch (failure) {
      setError(describe(failure));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}
