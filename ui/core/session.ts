// The session: who is signed in, where the tokens come from, how a session survives a restart or
// another window. AuthProvider exposes this store to the screens.
import { authApi, type LoginAnswer, type User } from './api/auth';
import { ApiError } from './apiError';
import { readKey, removeKey, writeKey } from './storage';
import { clearCacheAndSession, clearUserData } from './userData';

export const SESSION_CHANGED_EVENT = 'vesklar:session-changed';

export interface SessionState {
  user: User | null;
  token: string | null;
  loading: boolean;
  // Renewals taken up in this window: a renewal within the second of the last sign-in brings back
  // the same token, so the token alone does not tell the screens that one happened.
  renewals: number;
}

let state: SessionState = { user: null, token: readKey('token'), loading: true, renewals: 0 };
// The token this window's session started with; preferences are saved only while it is stored.
let sessionToken: string | null = state.token;
const listeners = new Set<() => void>();

function set(next: Partial<SessionState>) {
  state = { ...state, ...next };
  for (const l of listeners) l();
}

export const getSession = () => state;
export const getSessionToken = () => sessionToken;
export function subscribeSession(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function announce() {
  window.dispatchEvent(new CustomEvent(SESSION_CHANGED_EVENT));
}

function storeAnswer(answer: LoginAnswer) {
  writeKey('token', answer.token);
  sessionToken = answer.token;
  set({ token: answer.token, user: answer.user, loading: false });
  announce();
}

export async function login(name: string, password: string): Promise<User> {
  clearUserData();
  const answer = await authApi.login(name, password);
  storeAnswer(answer);
  return answer.user;
}

export async function loginWithProvider(
  provider: string,
  credential: Record<string, unknown>,
): Promise<User> {
  const answer = await authApi.oauthLogin(provider, credential);
  clearUserData();
  storeAnswer(answer);
  return answer.user;
}

export async function loginWithCloudToken(cloudToken: string): Promise<User> {
  const answer = await authApi.resumeWithCloudToken(cloudToken);
  clearUserData();
  writeKey('cloudToken', cloudToken);
  storeAnswer(answer);
  return answer.user;
}

// Same user, new token, nothing cleared: the screens beneath stay as they were.
function adoptRenewal(answer: LoginAnswer) {
  const held = state.user;
  if (!held || String(answer.user.id) !== String(held.id)) throw new Error('other_user');
  writeKey('token', answer.token);
  sessionToken = answer.token;
  set({ token: answer.token, user: answer.user, renewals: state.renewals + 1 });
}

export async function renew(password: string): Promise<void> {
  if (!state.user) throw new Error('no_user');
  adoptRenewal(await authApi.login(state.user.username, password));
}

export async function renewWithProvider(
  provider: string,
  credential: Record<string, unknown>,
): Promise<void> {
  if (!state.user) throw new Error('no_user');
  adoptRenewal(await authApi.oauthLogin(provider, credential));
}

export function logout(): void {
  removeKey('token');
  removeKey('cloudToken');
  clearUserData();
  sessionToken = null;
  set({ token: null, user: null, loading: false });
  announce();
}

export function markOnboarded(): void {
  if (state.user) set({ user: { ...state.user, onboardingPending: false } });
}

export function patchUser(fields: Partial<User>): void {
  if (state.user) set({ user: { ...state.user, ...fields } });
}

// An administrator changed the account (permissions, administration, suspension, password): its
// record is read again. A refusal reaches the session dialog through the request layer; without a
// connection nothing changes.
export async function rereadUser(): Promise<void> {
  const before = state.user;
  if (!before) return;
  try {
    const user = await authApi.me();
    if (state.user && String(state.user.id) === String(user.id)) set({ user });
  } catch {
    /* told to the user by the request layer, or kept for the next start */
  }
}

function signOutLocally() {
  removeKey('token');
  clearUserData();
  sessionToken = null;
  set({ token: null, user: null, loading: false });
  announce();
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
export const startupRetryDelay = (attempt: number) => Math.min(500 * 2 ** attempt, 4000);

// Checks the stored token at start-up: transient failures are retried (nine attempts in all);
// a refusal tries to resume from the cloud token before giving up.
export async function checkStoredToken(): Promise<void> {
  const token = readKey('token');
  sessionToken = token;
  if (!token) {
    set({ token: null, user: null, loading: false });
    return;
  }
  for (let attempt = 0; ; attempt++) {
    try {
      const user = await authApi.me();
      set({ user, token, loading: false });
      return;
    } catch (e) {
      if (e instanceof ApiError && (e.status === 401 || e.status === 403)) break;
      if (attempt >= 8) return signOutLocally();
      await wait(startupRetryDelay(attempt));
    }
  }
  const resumed = await authApi.resume();
  if (!resumed) return signOutLocally();
  writeKey('token', resumed.token);
  sessionToken = resumed.token;
  set({ token: resumed.token, user: resumed.user, loading: false });
}

// Another window changed the stored token; only the latest check may act.
let crossWindowSeq = 0;
export async function onStoredTokenChanged(
  reload: () => void = () => window.location.assign('/'),
): Promise<void> {
  const stored = readKey('token');
  if (stored === state.token) return;
  const seq = ++crossWindowSeq;
  const forget = () => {
    clearCacheAndSession();
    sessionToken = null;
    set({ token: null, user: null, loading: false });
    announce();
  };
  if (!stored) return forget();
  let user: User;
  try {
    user = await authApi.me();
  } catch {
    if (seq === crossWindowSeq) forget();
    return;
  }
  if (seq !== crossWindowSeq) return;
  const before = state.user;
  if (before && String(before.id) === String(user.id)) {
    sessionToken = stored;
    set({ token: stored, user });
  } else if (before) {
    clearCacheAndSession();
    reload();
  } else {
    clearCacheAndSession();
    sessionToken = stored;
    set({ token: stored, user, loading: false });
    announce();
  }
}

export function watchOtherWindows(): () => void {
  const handler = (e: StorageEvent) => {
    if (e.key === 'token' || e.key === null) void onStoredTokenChanged();
  };
  window.addEventListener('storage', handler);
  return () => window.removeEventListener('storage', handler);
}
