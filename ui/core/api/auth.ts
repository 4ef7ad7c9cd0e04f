// Accounts and session.
import { apiBlob, apiRequest } from '../request';
import { clientId } from '../clientId';
import { ApiError } from '../apiError';
import { cloudBase, isLocalBackendReady } from '../bases';
import { readKey, removeKey, writeKey } from '../storage';
import { cloudWhenLocal, enc, get, post } from './http';

export interface User {
  id: string | number;
  username: string;
  email: string;
  displayName?: string;
  isSystemAdmin?: boolean;
  permissions?: string[];
  onboardingPending?: boolean;
  hasPassword?: boolean;
  emailVerified?: boolean;
}

export interface LoginAnswer {
  token: string;
  user: User;
  cloudToken?: string;
}

function cloudUrlIfSet(): { cloudUrl?: string } {
  const serverUrl = readKey('serverUrl');
  return serverUrl ? { cloudUrl: serverUrl } : {};
}

async function postResume(cloudToken: string): Promise<LoginAnswer> {
  const base = readKey('localApiBase');
  if (!base) throw new ApiError(400, 'no_local_backend', 'no_local_backend');
  const res = await fetch(`${base}/api/auth/resume`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ cloudToken, ...cloudUrlIfSet() }),
  });
  const body = (await res.json().catch(() => ({}))) as Record<string, unknown>;
  if (!res.ok)
    throw new ApiError(
      res.status,
      typeof body.error === 'string' ? body.error : 'error',
      typeof body.code === 'string' ? body.code : undefined,
    );
  return body as unknown as LoginAnswer;
}

export const authApi = {
  async login(login: string, password: string): Promise<LoginAnswer> {
    const sendCloudUrl = !!readKey('localApiBase') && !!readKey('serverUrl');
    const answer = await post<LoginAnswer>('/auth/login', {
      login,
      username: login,
      password,
      ...(sendCloudUrl ? { cloudUrl: readKey('serverUrl') } : {}),
    });
    if (answer?.cloudToken) writeKey('cloudToken', answer.cloudToken);
    else if (sendCloudUrl || readKey('localApiBase')) removeKey('cloudToken');
    return answer;
  },
  // Gives null without a local server or cloud token, and on any failure.
  async resume(): Promise<LoginAnswer | null> {
    const cloudToken = readKey('cloudToken');
    if (!readKey('localApiBase') || !cloudToken) return null;
    try {
      return await postResume(cloudToken);
    } catch {
      return null;
    }
  },
  async resumeWithCloudToken(cloudToken: string): Promise<LoginAnswer> {
    const answer = await postResume(cloudToken);
    writeKey('cloudToken', cloudToken);
    return answer;
  },
  desktopLinkApprove: (state: string) => post('/auth/desktop-link/approve', { state }),
  async desktopLinkClaim(verifier: string): Promise<{ status: number; token?: string }> {
    const res = await fetch(`${cloudBase()}/api/auth/desktop-link/claim`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ verifier }),
    });
    if (res.status === 202) return { status: 202 };
    const body = (await res.json().catch(() => ({}))) as Record<string, unknown>;
    if (res.ok && typeof body.token === 'string') return { status: res.status, token: body.token };
    throw new ApiError(
      res.status,
      typeof body.error === 'string' ? body.error : 'error',
      typeof body.code === 'string' ? body.code : undefined,
    );
  },
  register: (fields: { name: string; email: string; password: string; website: string; lang: string }) =>
    cloudWhenLocal('/auth/register', 'POST', fields),
  forgotPassword: (login: string, lang: string) =>
    cloudWhenLocal<{ ok?: boolean; mail?: boolean }>('/auth/forgot', 'POST', { login, lang }),
  resetPassword: (token: string, password: string) =>
    cloudWhenLocal('/auth/reset', 'POST', { token, password }),
  verifyEmail: (token: string) => cloudWhenLocal('/auth/verify-email', 'POST', { token }),
  resendVerification: (lang: string) => cloudWhenLocal('/auth/verify-email/resend', 'POST', { lang }),
  profile: () => cloudWhenLocal('/auth/profile'),
  updateProfile: (fields: Record<string, unknown>) => cloudWhenLocal('/auth/profile', 'PATCH', fields),
  setAvatar: (image: string) => cloudWhenLocal('/auth/avatar', 'PUT', { image }),
  deleteAvatar: () => cloudWhenLocal('/auth/avatar', 'DELETE'),
  async avatarBlob(): Promise<Blob> {
    if (!isLocalBackendReady()) return apiBlob('/auth/avatar');
    const token = readKey('cloudToken');
    const res = await fetch(`${cloudBase()}/api/auth/avatar`, {
      cache: 'no-store',
      headers: token ? { Authorization: `Bearer ${token}` } : {},
    });
    if (!res.ok) throw new ApiError(res.status, res.statusText);
    return res.blob();
  },
  deleteAccount: (password: string | Record<string, unknown>) =>
    cloudWhenLocal('/auth/account', 'DELETE', typeof password === 'string' ? { password } : password),
  oauthProviders: () =>
    get<{ google?: { clientId: string }; apple?: { clientId: string; redirectURI?: string } }>(
      '/auth/oauth/providers',
    ),
  oauthNonce: () => post<{ nonce: string }>('/auth/oauth/nonce'),
  oauthLogin: (provider: string, credential: Record<string, unknown>) =>
    post<LoginAnswer>(`/auth/oauth/${enc(provider)}`, credential),
  identities: () => cloudWhenLocal('/auth/identities'),
  linkIdentity: (provider: string, credential: Record<string, unknown>) =>
    post(`/auth/identities/${enc(provider)}`, credential),
  unlinkIdentity: (provider: string) => cloudWhenLocal(`/auth/identities/${enc(provider)}`, 'DELETE'),
  createPassword: (password: string) => cloudWhenLocal('/auth/password', 'POST', { password }),
  me: () => get<User>('/auth/me'),
  getPreferences: () => get<Record<string, unknown>>('/auth/preferences'),
  // The window names itself, so that the change it announces to the user's other windows is not
  // read back here.
  savePreferences: (prefs: Record<string, unknown>) =>
    apiRequest('/auth/preferences', {
      method: 'PATCH',
      body: JSON.stringify(prefs),
      headers: { 'X-Client-Id': clientId() },
    }),
  // The cloud copy of the record (desktop with a cloud session).
  async getCloudPreferences(timeoutMs: number): Promise<Record<string, unknown> | null> {
    const token = readKey('cloudToken');
    if (!token) return null;
    try {
      const res = await fetch(`${cloudBase()}/api/auth/preferences`, {
        headers: { Authorization: `Bearer ${token}` },
        signal: AbortSignal.timeout(timeoutMs),
      });
      if (!res.ok) return null;
      const body: unknown = await res.json();
      return body && typeof body === 'object' && !Array.isArray(body) && Object.keys(body).length
        ? (body as Record<string, unknown>)
        : null;
    } catch {
      return null;
    }
  },
  async saveCloudPreferences(prefs: Record<string, unknown>): Promise<void> {
    const token = readKey('cloudToken');
    if (!token) return;
    await fetch(`${cloudBase()}/api/auth/preferences`, {
      method: 'PATCH',
      headers: {
        'Content-Type': 'application/json',
        Authorization: `Bearer ${token}`,
        'X-Client-Id': clientId(),
      },
      body: JSON.stringify(prefs),
    }).catch(() => undefined);
  },
};
