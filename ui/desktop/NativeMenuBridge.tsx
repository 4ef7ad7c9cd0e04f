// Mounted once in the shell: sends the menu record whenever it or the language changes and acts on
// the items the user chooses. Only inside the host on macOS.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { useNavigate } from 'react-router-dom';
import { useAuth } from '../core/AuthProvider';
import { usePrefs } from '../core/PrefsProvider';
import { t, useLanguage } from '../core/i18n';
import { isMacHost } from '../core/platform';
import { getPrefs } from '../core/prefsStore';
import { useSignOut } from '../shell/useSignOut';
import { invoke, listenWhileMounted } from '../core/host';
import { buildNativeMenuSpec, menuAction, nativeMenuGroups, subscribeNativeMenuGroups } from './nativeMenu';

export function NativeMenuBridge() {
  const { user } = useAuth();
  const signOut = useSignOut();
  const { prefs, setPrefs } = usePrefs();
  const language = useLanguage();
  const groups = useSyncExternalStore(subscribeNativeMenuGroups, nativeMenuGroups, nativeMenuGroups);
  const navigate = useNavigate();
  const sent = useRef<{ text: string; language: string } | null>(null);
  const active = isMacHost();

  useEffect(() => {
    if (!active) return;
    const spec = buildNativeMenuSpec(t, user, prefs.textAutocorrect, groups);
    const text = JSON.stringify(spec);
    if (sent.current?.text === text && sent.current.language === language) return;
    sent.current = { text, language };
    invoke('set_native_menu', { spec }).catch((e) => console.error('menú natiu:', e));
  }, [active, user, prefs.textAutocorrect, groups, language]);

  useEffect(() => {
    if (!active) return;
    return listenWhileMounted<string>('native-menu', (e) => {
      const action = menuAction(e.payload);
      if (!action) return;
      if ('navigate' in action) navigate(action.navigate);
      else if ('logout' in action) signOut();
      else setPrefs({ textAutocorrect: !getPrefs().textAutocorrect });
    });
  }, [active, navigate, signOut, setPrefs]);

  return null;
}
