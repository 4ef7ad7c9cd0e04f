// The engine area of the settings: which engines show in games, linking engines of this computer,
// offering engines through a provider computer and sharing them, and the Lichess helpers.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { enginesApi } from '../../core/api/engines';
import { isLocalBackendReady } from '../../core/bases';
import { useT } from '../../core/i18n';
import { isDesktop, mobileShell } from '../../core/platform';
import { hasHost, invoke } from '../../core/host';
import { usePrefs } from '../../core/PrefsProvider';
import { useEngineCatalogue } from '../../engines/panel/useEngineSlots';
import { EngineSharing, ThisComputerProvider, YourComputerProvider } from './EngineProviderSections';
import { EngineRowSettings } from './EngineRowSettings';
import { queryKeys } from '../../core/queries';
import { LICHESS_TOKEN_KEY } from '../../core/api/misc';
import { readKey, removeKey, writeKey } from '../../core/storage';

// The linking and provider sections need room: not on narrow layouts nor in the mobile apps.
function wideLayout(): boolean {
  return !mobileShell() && !(globalThis.matchMedia?.('(max-width: 760px)').matches ?? false);
}

interface LinkedEngine {
  id: string;
  name: string;
  path: string;
  shared: boolean;
}

export function EngineSection() {
  const t = useT();
  const { prefs, setPrefs } = usePrefs();
  const catalogue = useEngineCatalogue(true);
  const queryClient = useQueryClient();
  const linked = useQuery({
    queryKey: queryKeys.engines.linked,
    queryFn: () => enginesApi.list() as Promise<{ enabled: boolean; engines: LinkedEngine[] }>,
    retry: false,
  });
  const enabled = linked.data?.enabled === true;
  const detected = useQuery({
    queryKey: queryKeys.engines.detected,
    queryFn: () => enginesApi.detect() as Promise<{ engines: { name: string; path: string }[] }>,
    enabled,
    retry: false,
  });
  const [path, setPath] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [openRow, setOpenRow] = useState<string | null>(null);

  const refresh = async () => {
    await Promise.all(
      [queryKeys.engines.linked, queryKeys.engines.detected, queryKeys.engines.status].map((queryKey) =>
        queryClient.invalidateQueries({ queryKey }),
      ),
    );
  };
  const link = async (enginePath: string) => {
    const trimmed = enginePath.trim();
    if (!trimmed) return;
    try {
      await enginesApi.add(trimmed);
      setPath('');
      setError(null);
      await refresh();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  // The host's file dialog; outside the desktop window there is none, and no button for it.
  const choose = async () => {
    try {
      const chosen = await invoke<string | null>('pick_file', { title: t('engines.settings.chooseTitle') });
      if (!chosen) return;
      setPath(chosen);
      await link(chosen);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  const setShared = async (id: string, shared: boolean) => {
    try {
      await enginesApi.update(id, { shared });
      await refresh();
      await queryClient.invalidateQueries({ queryKey: queryKeys.engines.provider });
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  const unlink = async (id: string) => {
    try {
      await enginesApi.remove(id);
      await refresh();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  const setShown = (id: string, shown: boolean) =>
    setPrefs({
      hiddenEngines: shown ? prefs.hiddenEngines.filter((x) => x !== id) : [...prefs.hiddenEngines, id],
    });

  const detectedList = detected.data?.engines ?? [];
  const wide = wideLayout();
  return (
    <div className="vk-settings-section" data-testid="engine-settings">
      <h2>{t('engines.settings.title')}</h2>
      <p className="vk-muted">{t('engines.settings.subtitle')}</p>

      <h3>{t('engines.settings.yourEngines')}</h3>
      <p className="vk-muted">{t('engines.settings.yourEnginesHint')}</p>
      <ul className="vk-engine-rows">
        {catalogue.map((engine) => (
          <li key={engine.id} data-testid={`engine-row-${engine.id}`}>
            <span className="vk-engine-dot" style={{ background: engine.color }} />
            <strong>{engine.name}</strong>{' '}
            <span className="vk-muted">
              {engine.kind === 'external' && engine.host ? engine.host : t(`engines.where.${engine.kind}`)}
            </span>
            <label>
              <input
                type="checkbox"
                checked={!prefs.hiddenEngines.includes(engine.id)}
                onChange={(e) => setShown(engine.id, e.target.checked)}
              />{' '}
              {t('engines.settings.show', { name: engine.name })}
            </label>{' '}
            <button type="button" onClick={() => setOpenRow(openRow === engine.id ? null : engine.id)}>
              {openRow === engine.id ? t('engines.settings.close') : t('engines.settings.open')}
            </button>
            {openRow === engine.id && <EngineRowSettings engine={engine} onSaved={() => void refresh()} />}
          </li>
        ))}
      </ul>

      {wide && <h3>{t('engines.settings.link')}</h3>}
      {!wide ? null : enabled ? (
        <>
          <p className="vk-muted">{t('engines.settings.linkHint')}</p>
          <ul className="vk-engine-rows">
            {(linked.data?.engines ?? []).map((engine) => (
              <li key={engine.id} data-testid="linked-engine">
                <strong>{engine.name}</strong> <code>{engine.path}</code>{' '}
                <label>
                  <input
                    type="checkbox"
                    checked={engine.shared}
                    onChange={(e) => void setShared(engine.id, e.target.checked)}
                    data-testid="engine-shared"
                  />{' '}
                  {t('engines.settings.shareWithAccount')}
                </label>{' '}
                <span className="vk-muted">{t('engines.settings.shareWithAccountHint')}</span>{' '}
                <button type="button" onClick={() => void unlink(engine.id)}>
                  {t('engines.settings.unlink')}
                </button>
              </li>
            ))}
          </ul>
          {detected.isLoading ? (
            <p>{t('engines.settings.detecting')}</p>
          ) : detectedList.length === 0 ? (
            <p>
              {(linked.data?.engines.length ?? 0) > 0
                ? t('engines.settings.noOtherFound')
                : t('engines.settings.noneFound')}
            </p>
          ) : (
            <ul className="vk-engine-rows">
              {detectedList.map((engine) => (
                <li key={engine.path} data-testid="detected-engine">
                  <strong>{engine.name}</strong> <code>{engine.path}</code>{' '}
                  <button type="button" onClick={() => void link(engine.path)}>
                    {t('engines.settings.linkButton')}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <label>
            {t('engines.settings.path')}{' '}
            <input
              value={path}
              placeholder="/opt/homebrew/bin/stockfish"
              onChange={(e) => setPath(e.target.value)}
              data-testid="engine-path"
            />
          </label>{' '}
          {hasHost() && (
            <>
              <button type="button" onClick={() => void choose()} data-testid="engine-choose">
                {t('engines.settings.choose')}
              </button>{' '}
            </>
          )}
          <button type="button" onClick={() => void link(path)} disabled={!path.trim()}>
            {t('engines.settings.linkButton')}
          </button>
          {error && (
            <p className="vk-error" role="alert">
              {error}
            </p>
          )}
        </>
      ) : (
        <p className="vk-muted">
          {isDesktop() && !isLocalBackendReady()
            ? t('engines.settings.localOnlyDesktop')
            : t('engines.settings.localOnlyBrowser')}
        </p>
      )}

      {wide && (enabled ? <ThisComputerProvider /> : <YourComputerProvider />)}
      <EngineSharing />

      <h3>{t('engines.settings.lichess')}</h3>
      <label>
        <input
          type="checkbox"
          checked={prefs.lichessExplorer}
          onChange={(e) => setPrefs({ lichessExplorer: e.target.checked })}
        />{' '}
        {t('engines.settings.explorer')}
      </label>
      <p className="vk-muted">{t('engines.settings.explorerHint')}</p>
      <LichessTokenField />
      <label>
        <input
          type="checkbox"
          checked={prefs.lichessCloudEval}
          onChange={(e) => setPrefs({ lichessCloudEval: e.target.checked })}
        />{' '}
        {t('engines.settings.cloudEval')}
      </label>
      <p className="vk-muted">{t('engines.settings.cloudEvalHint')}</p>
    </div>
  );
}

// The personal Lichess token: on this device only, sent only to the Lichess explorer.
function LichessTokenField() {
  const t = useT();
  const [token, setToken] = useState(() => readKey(LICHESS_TOKEN_KEY) ?? '');
  const keep = (value: string) => {
    setToken(value);
    if (value.trim()) writeKey(LICHESS_TOKEN_KEY, value.trim());
    else removeKey(LICHESS_TOKEN_KEY);
  };
  return (
    <div className="vk-form">
      <label>
        {t('ref.lichess.token')}
        <input
          type="password"
          autoComplete="off"
          spellCheck={false}
          value={token}
          onChange={(e) => keep(e.target.value)}
          data-testid="lichess-token"
        />
      </label>
      <span className="vk-hint">{t('ref.lichess.tokenHint')}</span>
    </div>
  );
}
