// The provider sections of the engine settings: this computer (or another of yours) offering its
// engines to the account through a link code, and sharing them with other people.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { isApiError } from '../../core/apiError';
import { engineProviderTokenApi, enginesApi } from '../../core/api/engines';
import { groupsApi } from '../../core/api/groups';
import { engineSharesApi } from '../../core/api/misc';
import { cloudBase, DESKTOP_CLOUD_DEFAULT, primaryBase } from '../../core/bases';
import { useT } from '../../core/i18n';
import { isDesktop } from '../../core/platform';
import { readKey } from '../../core/storage';
import {
  computerBadge,
  providerBadge,
  providerCommands,
  shareErrorKey,
  type ProviderState,
} from './engineProviderRules';
import { queryKeys } from '../../core/queries';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function Badge({ kind }: { kind: string }) {
  const t = useT();
  return (
    <span className={`vk-badge vk-badge-${kind}`} data-testid="provider-badge">
      {t(`engines.settings.badge.${kind}`)}
    </span>
  );
}

/** The local server offering this computer's shared engines to the account. */
export function ThisComputerProvider() {
  const t = useT();
  const queryClient = useQueryClient();
  const state = useQuery({
    queryKey: queryKeys.engines.provider,
    queryFn: () => enginesApi.provider() as Promise<ProviderState>,
    refetchInterval: 15000,
    retry: false,
  });
  const [error, setError] = useState<string | null>(null);
  const [manual, setManual] = useState(false);
  const [server, setServer] = useState(cloudBase());
  const [code, setCode] = useState('');
  const refresh = () => queryClient.invalidateQueries({ queryKey: queryKeys.engines.provider });

  const link = async (url: string, token: string) => {
    await enginesApi.linkProvider(url, token);
    setError(null);
    setManual(false);
    await refresh();
  };
  const linkToAccount = async () => {
    const token = readKey('cloudToken') ?? readKey('token');
    try {
      if (!token) throw new Error(t('engines.settings.needCloudLogin'));
      const answer = (await engineProviderTokenApi.create(cloudBase(), token)) as { token: string };
      await link(cloudBase(), answer.token);
    } catch (e) {
      setError(message(e));
      setManual(true);
    }
  };
  const linkManually = async () => {
    try {
      await link(server.trim(), code.trim());
    } catch (e) {
      setError(message(e));
    }
  };
  const unlink = async () => {
    try {
      await enginesApi.unlinkProvider();
      await refresh();
    } catch (e) {
      setError(message(e));
    }
  };

  const data = state.data;
  return (
    <section data-testid="this-computer-provider">
      <h3>
        {t('engines.settings.thisComputer')} <Badge kind={providerBadge(data)} />
      </h3>
      {data?.url ? (
        <>
          <p>
            <code>{data.url}</code>{' '}
            <button type="button" onClick={() => void unlink()}>
              {t('engines.settings.providerUnlink')}
            </button>
          </p>
          {data.error && <p className="vk-error">{data.error}</p>}
        </>
      ) : (
        <button type="button" onClick={() => void linkToAccount()}>
          {t('engines.settings.linkAccount')}
        </button>
      )}
      {error && (
        <p className="vk-error" role="alert">
          {error}
        </p>
      )}
      {manual && (
        <div data-testid="provider-manual">
          <h4>{t('engines.settings.pasteCode')}</h4>
          <p className="vk-muted">{t('engines.settings.pasteCodeHint')}</p>
          <label>
            {t('engines.settings.accountServer')}{' '}
            <input
              value={server}
              placeholder={DESKTOP_CLOUD_DEFAULT}
              onChange={(e) => setServer(e.target.value)}
            />
          </label>{' '}
          <label>
            {t('engines.settings.linkCode')}{' '}
            <input value={code} onChange={(e) => setCode(e.target.value)} data-testid="provider-code" />
          </label>{' '}
          <button type="button" onClick={() => void linkManually()}>
            {t('engines.settings.linkAccount')}
          </button>
        </div>
      )}
    </section>
  );
}

/** Another computer of the user's offering its engines: the link code and how to use it. */
export function YourComputerProvider() {
  const t = useT();
  const server = isDesktop() ? cloudBase() : primaryBase();
  const token = isDesktop() ? readKey('cloudToken') : readKey('token');
  const queryClient = useQueryClient();
  const state = useQuery({
    queryKey: queryKeys.engines.linkCode(server),
    queryFn: () =>
      engineProviderTokenApi.get(server, token ?? '') as Promise<{
        token: string | null;
        connected: boolean;
      }>,
    enabled: !!token,
    refetchInterval: 30000,
    retry: false,
  });
  const [error, setError] = useState<string | null>(null);
  const act = async (call: (server: string, token: string) => Promise<unknown>) => {
    if (!token) return;
    try {
      await call(server, token);
      setError(null);
      await queryClient.invalidateQueries({ queryKey: queryKeys.engines.linkCode(server) });
    } catch (e) {
      setError(message(e));
    }
  };
  const code = state.data?.token ?? null;
  return (
    <section data-testid="your-computer-provider">
      <h3>
        {t('engines.settings.yourComputer')} <Badge kind={computerBadge(state.data?.connected)} />
      </h3>
      <p className="vk-muted">{t('engines.settings.yourComputerHint')}</p>
      {code && (
        <button type="button" onClick={() => void act(engineProviderTokenApi.revoke)}>
          {t('engines.settings.revokeCode')}
        </button>
      )}{' '}
      <button type="button" onClick={() => void act(engineProviderTokenApi.create)}>
        {code ? t('engines.settings.newCode') : t('engines.settings.getCode')}
      </button>
      {code ? (
        <>
          <input readOnly value={code} onFocus={(e) => e.target.select()} data-testid="link-code" />
          <p>{t('engines.settings.onTheComputer')}</p>
          <pre data-testid="provider-commands">
            {providerCommands(server, code, globalThis.location?.origin ?? '').join('\n')}
          </pre>
        </>
      ) : (
        <p className="vk-muted">{t('engines.settings.noCodeYet')}</p>
      )}
      {state.data?.connected && <p>{t('engines.settings.computerConnected')}</p>}
      {error && (
        <p className="vk-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

interface SharesAnswer {
  allowed: boolean;
  connected: boolean;
  shares: { id: string; name: string; kind: 'user' | 'group'; groupId: string | null }[];
}
interface GroupSummary {
  id: string;
  name: string;
  role?: string;
}

/** Who else sees this account's provider engines. Shown only to accounts that may share. */
export function EngineSharing() {
  const t = useT();
  const queryClient = useQueryClient();
  const shares = useQuery({
    queryKey: queryKeys.engines.shares,
    queryFn: () => engineSharesApi.get() as Promise<SharesAnswer>,
    retry: false,
  });
  const groups = useQuery({
    queryKey: queryKeys.engines.shareGroups,
    queryFn: async () => {
      const raw = (await groupsApi.list()) as unknown;
      const list = Array.isArray(raw) ? raw : ((raw as { groups?: unknown[] })?.groups ?? []);
      return (list as GroupSummary[]).filter((g) => g.role === 'owner' || g.role === 'admin');
    },
    enabled: shares.data?.allowed === true,
    retry: false,
  });
  const [login, setLogin] = useState('');
  const [error, setError] = useState<string | null>(null);
  const change = async (action: () => Promise<unknown>) => {
    try {
      await action();
      setError(null);
      setLogin('');
    } catch (e) {
      const key = isApiError(e) ? shareErrorKey(e.code) : null;
      setError(key ? t(key) : message(e));
    }
    await queryClient.invalidateQueries({ queryKey: queryKeys.engines.shares });
  };
  if (!shares.data?.allowed) return null;
  const list = shares.data.shares;
  const sharedGroups = new Set(list.map((s) => s.groupId));
  return (
    <section data-testid="engine-sharing">
      <h3>
        {t('engines.settings.share')} <Badge kind={computerBadge(shares.data.connected)} />
      </h3>
      <p className="vk-muted">{t('engines.settings.shareHint')}</p>
      {list.length === 0 ? (
        <p className="vk-muted">{t('engines.settings.shareNobody')}</p>
      ) : (
        <ul>
          {list.map((s) => (
            <li key={s.id} data-testid="engine-share">
              {s.name} <span className="vk-muted">{t(`engines.settings.shareKind.${s.kind}`)}</span>{' '}
              <button
                type="button"
                title={t('engines.settings.shareStop', { name: s.name })}
                onClick={() => void change(() => engineSharesApi.remove(s.id))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <label>
        {t('engines.settings.shareLogin')}{' '}
        <input value={login} onChange={(e) => setLogin(e.target.value)} data-testid="share-login" />
      </label>{' '}
      <button
        type="button"
        disabled={!login.trim()}
        onClick={() => void change(() => engineSharesApi.add({ login: login.trim() }))}
      >
        {t('engines.settings.shareButton')}
      </button>
      {(groups.data ?? []).some((g) => !sharedGroups.has(g.id)) && (
        <p>
          {t('engines.settings.shareGroups')}{' '}
          {(groups.data ?? [])
            .filter((g) => !sharedGroups.has(g.id))
            .map((g) => (
              <button
                key={g.id}
                type="button"
                onClick={() => void change(() => engineSharesApi.add({ groupId: g.id }))}
              >
                {g.name}
              </button>
            ))}
        </p>
      )}
      {error && (
        <p className="vk-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
