// The one session holder of the interface: every screen reads the session through useAuth().
import { createContext, useContext, useEffect, useSyncExternalStore, type ReactNode } from 'react';
import type { User } from './api/auth';
import * as session from './session';

export interface Auth extends session.SessionState {
  login: (name: string, password: string) => Promise<User>;
  loginWithProvider: (provider: string, credential: Record<string, unknown>) => Promise<User>;
  loginWithCloudToken: (cloudToken: string) => Promise<User>;
  renew: (password: string) => Promise<void>;
  renewWithProvider: (provider: string, credential: Record<string, unknown>) => Promise<void>;
  logout: () => void;
  markOnboarded: () => void;
  patchUser: (fields: Partial<User>) => void;
}

const operations = {
  login: session.login,
  loginWithProvider: session.loginWithProvider,
  loginWithCloudToken: session.loginWithCloudToken,
  renew: session.renew,
  renewWithProvider: session.renewWithProvider,
  logout: session.logout,
  markOnboarded: session.markOnboarded,
  patchUser: session.patchUser,
};

const AuthContext = createContext<boolean>(false);

let started = false;

/** The stored token's check, once per window: the start asks it before the first render, alongside
 * the first screen's own reads. */
export function startSessionCheck(): void {
  if (started) return;
  started = true;
  void session.checkStoredToken();
}

export function AuthProvider({ children }: { children: ReactNode }) {
  useEffect(() => {
    startSessionCheck();
    return session.watchOtherWindows();
  }, []);
  return <AuthContext.Provider value={true}>{children}</AuthContext.Provider>;
}

export function useAuth(): Auth {
  if (!useContext(AuthContext)) throw new Error('useAuth outside AuthProvider');
  const state = useSyncExternalStore(session.subscribeSession, session.getSession, session.getSession);
  return { ...state, ...operations };
}
