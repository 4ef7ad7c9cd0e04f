// Copying or moving the game to another collection (a new one by name for the source's admins).
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { collectionsApi, gamesApi } from '../../../core/api/index';
import type { GameRecord } from '../../../core/chess';
import { useT } from '../../../core/i18n';
import { showNotice } from '../../../core/notices';
import { Dialog } from '../../../kit/Dialog';
import { isPrefixedId } from '../gameAccess';
import { queryKeys } from '../../../core/queries';

export function CopyDialog({
  game,
  mode,
  onClose,
  onMoved,
}: {
  game: GameRecord;
  mode: 'copy' | 'move';
  onClose: () => void;
  onMoved: () => void;
}) {
  const t = useT();
  const collections = useQuery({ queryKey: queryKeys.collections.list, queryFn: collectionsApi.list });
  const [target, setTarget] = useState('');
  const [newName, setNewName] = useState(String(game.event ?? ''));
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const source = game.databaseId ? String(game.databaseId) : '';
  const archived = isPrefixedId(game.id);
  const mayCreate = game.role === 'admin' && !archived;
  const writable = (collections.data ?? []).filter(
    (c) => (c.role === 'editor' || c.role === 'admin') && String(c.id) !== source,
  );

  const run = async () => {
    setBusy(true);
    setError('');
    try {
      const named = target === '__new';
      const chosen = named ? { targetName: newName.trim() } : { targetId: target };
      let count = 1;
      let name = named ? newName.trim() : (writable.find((c) => String(c.id) === target)?.name ?? '');
      if (archived) {
        // Games of the archive or the cloud are copied through their PGN.
        const pgn = await gamesApi.getPgnText(game.id);
        const answer = await gamesApi.savePgn(pgn, chosen);
        count = answer.already ? 0 : 1;
        name = answer.targetName ?? name;
      } else {
        const answer = (
          mode === 'copy'
            ? await collectionsApi.bulkCopy(source, [game.id], chosen)
            : await collectionsApi.bulkMove(source, [game.id], chosen)
        ) as { copied?: number; moved?: number; targetName?: string };
        count = (mode === 'copy' ? answer.copied : answer.moved) ?? 0;
        name = answer.targetName ?? name;
      }
      showNotice({
        kind: 'success',
        text: t(mode === 'copy' ? 'game.bulk.copyDone' : 'game.bulk.moveDone', { count, name }),
      });
      if (mode === 'move') onMoved();
      onClose();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={t(mode === 'copy' ? 'game.bulk.copyTitle' : 'game.bulk.moveTitle')}
      onClose={onClose}
      testId="copy-dialog"
      error={error}
      busy={busy}
      confirm={{
        label: t(mode === 'copy' ? 'game.bulk.copy' : 'game.bulk.move'),
        action: run,
        disabled: !target || (target === '__new' && !newName.trim()),
        testId: 'copy-run',
      }}
    >
      <p className="vk-hint">{t('game.bulk.selected', { count: 1 })}</p>
      <select value={target} onChange={(e) => setTarget(e.target.value)} data-testid="copy-target">
        <option value="">{t('game.bulk.choose')}</option>
        {writable.map((c) => (
          <option key={c.id} value={String(c.id)}>
            {c.name}
          </option>
        ))}
        {mayCreate && <option value="__new">{t('game.bulk.newCollection')}</option>}
      </select>
      {target === '__new' && (
        <input
          value={newName}
          onChange={(e) => setNewName(e.target.value)}
          placeholder={t('game.bulk.newCollectionName')}
        />
      )}
    </Dialog>
  );
}
