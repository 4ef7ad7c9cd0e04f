// The preferences provider: the record, its setter and whether the first server read has ended.
// Outside the provider screens see the defaults and a setter that does nothing.
import { createContext, useContext, useEffect, useSyncExternalStore, type ReactNode } from 'react';
import { currentLanguage, primarySubtag, setLanguage } from './i18n';
import { defaultPrefs, type Prefs } from './prefs';
import { getPrefs, prefsLoaded, setPrefs, startPrefs, subscribePrefs } from './prefsStore';
import { applyAutocorrect, applyTheme, watchSystemTheme } from './theme';

export interface PrefsContext {
  prefs: Prefs;
  setPrefs: (fields: Partial<Prefs>) => void;
  loaded: boolean;
}

const Context = createContext<PrefsContext | null>(null);

export function PrefsProvider({ children }: { children: ReactNode }) {
  useEffect(() => startPrefs(), []);
  const prefs = useSyncExternalStore(subscribePrefs, getPrefs, getPrefs);
  const loaded = useSyncExternalStore(subscribePrefs, prefsLoaded, prefsLoaded);

  // The record's language takes over (after sign-in, on every device).
  useEffect(() => {
    if (prefs.language && prefs.language !== primarySubtag(currentLanguage())) setLanguage(prefs.language);
  }, [prefs.language]);

  useEffect(() => {
    applyTheme(prefs.theme, prefs.colorPalette);
    if (prefs.theme !== 'system') return;
    return watchSystemTheme(() => applyTheme(prefs.theme, prefs.colorPalette));
  }, [prefs.theme, prefs.colorPalette]);

  useEffect(() => applyAutocorrect(prefs.textAutocorrect), [prefs.textAutocorrect]);

  return <Context.Provider value={{ prefs, setPrefs, loaded }}>{children}</Context.Provider>;
}

export function usePrefs(): PrefsContext {
  return (
    useContext(Context) ?? { prefs: defaultPrefs(false, currentLanguage()), setPrefs: () => {}, loaded: true }
  );
}
