// Previous versions of a game, and the banner of a kept copy opened as a game.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { gamesApi } from '../../../core/api/index';
import type { GameRecord } from '../../../core/chess';
import type { Snapshot } from '../../../core/api/collections';
import { useT } from '../../../core/i18n';
import { Dialog } from '../../../kit/Dialog';
import { queryKeys } from '../../../core/queries';
import { versionKindKey as kindKey, versionTime as when } from './versions';

export function HistoryDialog({
  game,
  onClose,
  onRestored,
}: {
  game: GameRecord;
  onClose: () => void;
  onRestored: () => void;
}) {
  const t = useT();
  const navigate = useNavigate();
  const client = useQueryClient();
  const versions = useQuery({
    queryKey: queryKeys.game.history(game.id),
    queryFn: () => gamesApi.history(game.id),
  });
  const [asking, setAsking] = useState<string | null>(null);
  const [error, setError] = useState('');
  const restore = async (versionId: string) => {
    setError('');
    try {
      await gamesApi.restoreVersion(game.id, versionId);
      await client.invalidateQueries({ queryKey: queryKeys.game.one(game.id) });
      setAsking(null);
      onRestored();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  return (
    <Dialog title={t('game.history.button')} onClose={onClose} testId="history-dialog" wide>
      <p className="vk-hint">{t('game.history.intro')}</p>
      {versions.error ? <p className="vk-error">{String((versions.error as Error).message)}</p> : null}
      {versions.data?.length === 0 && <p>{t('game.history.empty')}</p>}
      <ul className="vk-list">
        {(versions.data ?? []).map((v) => (
          <li key={v.id} className="vk-list-row" data-testid="history-version">
            <span>{when(v.stateAt)}</span>
            <span className="vk-muted">{t(kindKey(v.kind))}</span>
            <span className="vk-muted">{t('game.history.moves', { count: Math.ceil(v.moveCount / 2) })}</span>
            <span className="vk-spacer" />
            <button type="button" onClick={() => navigate(`/games/${v.copyId}`)}>
              {t('game.history.open')}
            </button>
            {asking === v.id ? (
              <span className="vk-inline">
                <span className="vk-hint">{t('game.history.restoreHint')}</span>
                <button
                  type="button"
                  className="vk-primary"
                  onClick={() => void restore(v.id)}
                  data-testid="history-confirm"
                >
                  {t('game.history.confirmRestore')}
                </button>
              </span>
            ) : (
              <button type="button" onClick={() => setAsking(v.id)} data-testid="history-restore">
                {t('game.history.restore')}
              </button>
            )}
          </li>
        ))}
      </ul>
      {error && <p className="vk-error">{error}</p>}
    </Dialog>
  );
}

export function SnapshotBanner({ game }: { game: GameRecord }) {
  const t = useT();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [error, setError] = useState('');
  const snap = game.snapshot as Snapshot | null | undefined;
  if (!snap) return null;
  return (
    <div className="vk-banner" data-testid="snapshot-banner">
      <strong>{t('game.history.copyBanner')}</strong>
      <span>
        {when(snap.stateAt)} · {t(kindKey(snap.kind))}
      </span>
      {!snap.sourceGameId && <span className="vk-muted">{t('game.history.sourceGone')}</span>}
      {snap.sourceGameId && (
        <button type="button" onClick={() => navigate(`/games/${snap.sourceGameId}`)}>
          {t('game.history.openOriginal')}
        </button>
      )}
      {snap.sourceGameId && snap.mine && (
        <button
          type="button"
          data-testid="snapshot-restore"
          onClick={async () => {
            try {
              await gamesApi.restoreVersion(snap.sourceGameId!, snap.id);
              // The original, its moves and its versions as they are now, not as last read.
              await client.invalidateQueries({ queryKey: queryKeys.game.one(snap.sourceGameId!) });
              navigate(`/games/${snap.sourceGameId}`);
            } catch (e) {
              setError(e instanceof Error ? e.message : String(e));
            }
          }}
        >
          {t('game.history.restoreToOriginal')}
        </button>
      )}
      {error && <span className="vk-error">{error}</span>}
    </div>
  );
}
