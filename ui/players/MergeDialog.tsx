// Merging another entry into this player, for the user: the other's games count as this player's (its
// name becomes an alias), and with "rewrite" its games get this player's name where the user may edit
// them. The preview shows what the other entry holds and, on a desktop, the local collections the
// cloud does not hold: their games are neither counted nor rewritten.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { collectionsApi } from '../core/api/collections';
import { playersApi } from '../core/api/players';
import { useT } from '../core/i18n';
import { notify } from '../core/notices';
import { queryClient } from '../core/queryClient';
import { queryKeys } from '../core/queries';
import { readCloudList, syncAvailable } from '../core/sync/sync';
import { Dialog } from '../kit/Dialog';
import { errorText } from '../kit/errorText';
import { PlayerPicker } from './PlayerPicker';
import { unsyncedCollections, type ListedPlayer, type MergeAnswer, type PlayerRecord } from './playerRules';

export function MergeDialog({ target, onClose }: { target: PlayerRecord; onClose: () => void }) {
  const t = useT();
  const [source, setSource] = useState<ListedPlayer | null>(null);
  const [rewrite, setRewrite] = useState(true);
  const preview = useQuery({
    queryKey: queryKeys.players.one(source?.id ?? ''),
    queryFn: async () => ((await playersApi.get(source!.id)) as { player: PlayerRecord }).player,
    enabled: !!source,
  });
  const desktop = syncAvailable();
  const unsynced = useQuery({
    queryKey: queryKeys.players.unsynced,
    queryFn: async () => unsyncedCollections(await collectionsApi.list(), await readCloudList()),
    enabled: desktop,
  });
  const merge = async () => {
    const answer = (await playersApi.merge(target.id, source!.id, rewrite)) as MergeAnswer;
    await queryClient.invalidateQueries({ queryKey: queryKeys.players.all });
    notify.success(
      rewrite
        ? t('players.merge.doneRewritten', {
            rewritten: String(answer.rewritten),
            skipped: String(answer.skipped),
          })
        : t('players.merge.done'),
    );
    onClose();
  };
  return (
    <Dialog
      title={t('players.merge.title', { name: target.name })}
      onClose={onClose}
      wide
      testId="merge-dialog"
      confirm={{
        label: t('players.merge.confirm'),
        action: merge,
        disabled: !source || !preview.data,
        testId: 'merge-confirm',
      }}
    >
      <p>{t('players.merge.intro', { name: target.name })}</p>
      {source ? (
        <div className="vk-merge-preview" data-testid="merge-preview">
          <p>
            <strong>{source.name}</strong>{' '}
            <button type="button" className="vk-link" onClick={() => setSource(null)}>
              {t('players.merge.another')}
            </button>
          </p>
          {preview.isError && <p className="vk-error">{errorText(preview.error)}</p>}
          {preview.data && (
            <>
              <p data-testid="merge-games">
                {t('players.merge.games', { games: String(preview.data.total.games), name: target.name })}
              </p>
              <ul>
                {preview.data.spellings.map((s) => (
                  <li key={s.name}>
                    {s.name} <span className="vk-muted">({s.games})</span>
                  </li>
                ))}
              </ul>
            </>
          )}
          <label>
            <input
              type="checkbox"
              checked={rewrite}
              onChange={(e) => setRewrite(e.target.checked)}
              data-testid="merge-rewrite"
            />{' '}
            {t('players.merge.rewrite', { name: target.name })}
          </label>
          <p className="vk-muted">{t('players.merge.rewriteHint')}</p>
        </div>
      ) : (
        <PlayerPicker
          exclude={target.id}
          label={t('players.merge.pick')}
          onPick={setSource}
          testId="merge-search"
        />
      )}
      {desktop && unsynced.isError && <p className="vk-error">{errorText(unsynced.error)}</p>}
      {desktop && unsynced.data && unsynced.data.length > 0 && (
        <div className="vk-merge-note" data-testid="merge-unsynced">
          <p>{t('players.merge.unsynced')}</p>
          <ul>
            {unsynced.data.map((c) => (
              <li key={c.id}>{c.name}</li>
            ))}
          </ul>
        </div>
      )}
    </Dialog>
  );
}
