// Dialogs acting on chosen games: move or copy, delete, edit tournament, merge two games.
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { collectionsApi, type Collection, type GameSummary } from '../../core/api/collections';
import { gamesApi } from '../../core/api/games';
import { currentLanguage, useT } from '../../core/i18n';
import { notify } from '../../core/notices';
import { useDialogAction } from './CollectionDialogs';
import { Dialog } from '../../kit/Dialog';
import { refreshGames, useCollections } from './queries';
import { filledFields, mostFrequentEvent, writableCollections } from './rules';

export function MoveCopyDialog({
  mode,
  source,
  games,
  onClose,
}: {
  mode: 'move' | 'copy';
  source: Collection;
  games: GameSummary[];
  onClose: () => void;
}) {
  const t = useT();
  const { data: all = [] } = useCollections();
  const targets = writableCollections(all, currentLanguage()).filter((c) => c.id !== source.id);
  const canCreate = source.role === 'admin';
  const [targetId, setTargetId] = useState('');
  const [newName, setNewName] = useState(games[0]?.event?.trim() ?? '');
  const [asNew, setAsNew] = useState(false);
  const send = async () => {
    const target = asNew ? { targetName: newName.trim() } : { targetId };
    const ids = games.map((g) => g.id);
    const answer =
      mode === 'move'
        ? await collectionsApi.bulkMove(source.id, ids, target)
        : await collectionsApi.bulkCopy(source.id, ids, target);
    refreshGames(source.id);
    if (targetId) refreshGames(targetId);
    const count = (mode === 'move' ? answer?.moved : answer?.copied) ?? ids.length;
    const name = answer?.targetName ?? targets.find((c) => c.id === targetId)?.name ?? newName;
    notify.success(t(mode === 'move' ? 'bulk.moveDone' : 'bulk.copyDone', { count, name }));
    onClose();
  };
  return (
    <Dialog
      title={t(mode === 'move' ? 'bulk.moveTitle' : 'bulk.copyTitle')}
      testId="move-copy-dialog"
      onClose={onClose}
      confirm={{
        label: t(mode === 'move' ? 'bulk.move' : 'bulk.copy'),
        action: send,
        disabled: asNew ? !newName.trim() : !targetId,
        testId: 'move-copy-confirm',
      }}
    >
      <p>{t('bulk.selected', { count: games.length })}</p>
      <div className="vk-form">
        <label className="vk-check">
          <input type="radio" checked={!asNew} onChange={() => setAsNew(false)} />
          {t('bulk.existing')}
        </label>
        {!asNew ? (
          <select
            value={targetId}
            onChange={(e) => setTargetId(e.target.value)}
            data-testid="move-copy-target"
            aria-label={t('bulk.existing')}
          >
            <option value="" />
            {targets.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        ) : null}
        {canCreate ? (
          <label className="vk-check">
            <input type="radio" checked={asNew} onChange={() => setAsNew(true)} />
            {t('bulk.newCollection')}
          </label>
        ) : null}
        {asNew ? (
          <input
            value={newName}
            onChange={(e) => setNewName(e.target.value)}
            aria-label={t('bulk.newCollection')}
          />
        ) : null}
      </div>
    </Dialog>
  );
}

export function BulkDeleteDialog({
  source,
  games,
  onDone,
  onClose,
}: {
  source: Collection;
  games: GameSummary[];
  onDone: () => void;
  onClose: () => void;
}) {
  const t = useT();
  return (
    <Dialog
      title={t('collections.deleteGamesTitle')}
      testId="bulk-delete-dialog"
      onClose={onClose}
      confirm={{
        label: t('collections.deleteGamesYes'),
        action: async () => {
          await collectionsApi.bulkDelete(
            source.id,
            games.map((g) => g.id),
          );
          refreshGames(source.id);
          onDone();
          onClose();
        },
        danger: true,
        testId: 'bulk-delete-confirm',
      }}
    >
      <p>{t('collections.deleteGamesBody', { count: games.length })}</p>
    </Dialog>
  );
}

export function EditTournamentDialog({
  source,
  games,
  onClose,
}: {
  source: Collection;
  games: GameSummary[];
  onClose: () => void;
}) {
  const t = useT();
  const [fields, setFields] = useState({
    event: mostFrequentEvent(games),
    site: '',
    round: '',
    gameDate: '',
  });
  const data = filledFields(fields);
  const labels: Record<keyof typeof fields, string> = {
    event: t('collections.col.event'),
    site: t('collections.site'),
    round: t('collections.round'),
    gameDate: t('collections.col.date'),
  };
  return (
    <Dialog
      title={t('collections.editTournament')}
      testId="edit-tournament-dialog"
      onClose={onClose}
      confirm={{
        label: t('collections.save'),
        action: async () => {
          await collectionsApi.bulkUpdate(
            source.id,
            games.map((g) => g.id),
            data,
          );
          refreshGames(source.id);
          onClose();
        },
        disabled: !Object.keys(data).length,
      }}
    >
      <p>{t('collections.editTournamentBody', { count: games.length })}</p>
      <div className="vk-form">
        {(Object.keys(fields) as (keyof typeof fields)[]).map((k) => (
          <label key={k}>
            {labels[k]}
            <input
              name={k}
              value={fields[k]}
              onChange={(e) => setFields({ ...fields, [k]: e.target.value })}
            />
          </label>
        ))}
      </div>
    </Dialog>
  );
}

export function MergeDialog({
  source,
  games,
  onClose,
}: {
  source: Collection;
  games: [GameSummary, GameSummary];
  onClose: () => void;
}) {
  const t = useT();
  const navigate = useNavigate();
  const [mainIndex, setMainIndex] = useState(0);
  const [deleteAbsorbed, setDeleteAbsorbed] = useState(true);
  const [done, setDone] = useState<{ created: number; updated: number } | null>(null);
  const { busy, error, run } = useDialogAction();
  const main = games[mainIndex]!;
  const absorbed = games[1 - mainIndex]!;
  const label = (g: GameSummary) => `${g.white ?? '?'} – ${g.black ?? '?'}${g.event ? ` (${g.event})` : ''}`;
  const merge = () =>
    run(async () => {
      const pgn = await gamesApi.getPgnText(absorbed.id);
      const answer = (await gamesApi.mergePgn(main.id, pgn)) as { created?: number; updated?: number };
      if (deleteAbsorbed) await gamesApi.delete(absorbed.id);
      refreshGames(source.id);
      setDone({ created: answer?.created ?? 0, updated: answer?.updated ?? 0 });
    });
  return (
    <Dialog
      title={t('collections.mergeTitle')}
      testId="merge-dialog"
      error={error}
      dismiss={done ? 'close' : 'cancel'}
      onClose={onClose}
      actions={
        done ? (
          <button type="button" className="vk-primary" onClick={() => navigate(`/games/${main.id}`)}>
            {t('collections.openGame')}
          </button>
        ) : (
          <button type="button" className="vk-primary" disabled={busy} onClick={merge}>
            {t('collections.merge')}
          </button>
        )
      }
    >
      {done ? (
        <p data-testid="merge-done">{t('collections.mergeDone', done)}</p>
      ) : (
        <div className="vk-form">
          <p>{t('collections.mergeMain')}</p>
          {games.map((g, i) => (
            <label key={g.id} className="vk-check">
              <input type="radio" checked={mainIndex === i} onChange={() => setMainIndex(i)} />
              {label(g)}
            </label>
          ))}
          <p className="vk-muted">
            {t('collections.mergeAbsorbed')}: {label(absorbed)}
          </p>
          <label className="vk-check">
            <input
              type="checkbox"
              checked={deleteAbsorbed}
              onChange={(e) => setDeleteAbsorbed(e.target.checked)}
            />
            {t('collections.mergeDelete')}
          </label>
        </div>
      )}
    </Dialog>
  );
}
