// "Check against repertoire" on every import entry: one remembered choice for all of them, so that
// ticking it once in any entry keeps it for the next import.
import { useSyncExternalStore } from 'react';
import { useT } from '../../core/i18n';
import { readKey, writeKey } from '../../core/storage';

export const CHECK_REPERTOIRE_KEY = 'vkCheckRepertoire';
const listeners = new Set<() => void>();

export const checkRepertoireChosen = (): boolean => readKey(CHECK_REPERTOIRE_KEY) === '1';

export function chooseCheckRepertoire(on: boolean): void {
  writeKey(CHECK_REPERTOIRE_KEY, on ? '1' : '0');
  for (const l of listeners) l();
}

export function useCheckRepertoire(): boolean {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    checkRepertoireChosen,
    checkRepertoireChosen,
  );
}

export function CheckRepertoireBox() {
  const t = useT();
  const on = useCheckRepertoire();
  return (
    <label className="vk-check-repertoire" title={t('repertoire.checkOnImportHint')}>
      <input
        type="checkbox"
        checked={on}
        data-testid="check-repertoire"
        onChange={(e) => chooseCheckRepertoire(e.target.checked)}
      />{' '}
      {t('repertoire.checkOnImport')}
    </label>
  );
}
