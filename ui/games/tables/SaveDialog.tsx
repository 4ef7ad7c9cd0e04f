// "Save to collection": the board becomes a new game in one request. A failure keeps the board and
// its draft as they were; a tree too large to send offers the PGN download instead.
import { useState } from 'react';
import { useT } from '../../core/i18n';
import { Dialog } from '../../kit/Dialog';
import { useCollections } from '../collections/queries';
import type { TablesState } from './boardState';
import { saveBoard, saveTargets, type SaveFields } from './save';

const RESULTS = ['*', '1-0', '0-1', '1/2-1/2'] as const;
const SPEEDS = ['unknown', 'classical', 'rapid', 'blitz', 'bullet'] as const;

export function SaveDialog({
  board,
  onSaved,
  onDownload,
  onClose,
}: {
  board: TablesState;
  onSaved: (gameId: string, nodeIds: Record<string, string>) => void;
  onDownload: () => void;
  onClose: () => void;
}) {
  const t = useT();
  const collections = useCollections();
  const targets = saveTargets(collections.data ?? []);
  const [target, setTarget] = useState('');
  const chosen = target || (targets[0] ? String(targets[0].id) : '');
  const [fields, setFields] = useState<SaveFields>(() => ({
    white: board.white || '?',
    black: board.black || '?',
    event: board.event,
    result: RESULTS.includes(String(board.meta.result ?? '') as (typeof RESULTS)[number])
      ? String(board.meta.result)
      : '*',
    gameType: SPEEDS.includes(String(board.meta.gameType ?? '') as (typeof SPEEDS)[number])
      ? String(board.meta.gameType)
      : 'unknown',
  }));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [tooLarge, setTooLarge] = useState(false);
  const set = (key: keyof SaveFields) => (e: { target: { value: string } }) =>
    setFields((f) => ({ ...f, [key]: e.target.value }));

  const save = async () => {
    if (!chosen) return setError(t('tables.save.chooseCollection'));
    if (board.nodes.length === 0) return setError(t('tables.save.noMoves'));
    setBusy(true);
    setError('');
    const outcome = await saveBoard(chosen, board, fields);
    setBusy(false);
    if (outcome.ok) return onSaved(outcome.id, outcome.nodeIds);
    setTooLarge(outcome.tooLarge);
    setError(outcome.tooLarge ? t('tables.save.tooLarge') : outcome.message || t('tables.save.failed'));
  };

  return (
    <Dialog
      title={t('tables.save.title')}
      onClose={onClose}
      busy={busy}
      error={error}
      testId="tables-save-dialog"
      actions={
        tooLarge ? (
          <button type="button" onClick={onDownload} data-testid="tables-save-download">
            {t('game.downloadPgn')}
          </button>
        ) : null
      }
      confirm={{ label: t('game.save'), action: save, disabled: busy, testId: 'tables-save-confirm' }}
    >
      {collections.isSuccess && targets.length === 0 ? (
        <p className="vk-hint">{t('tables.save.noTarget')}</p>
      ) : (
        <label>
          {t('tables.save.collection')}
          <select value={chosen} onChange={(e) => setTarget(e.target.value)} data-testid="tables-save-target">
            {targets.map((c) => (
              <option key={c.id} value={String(c.id)}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
      )}
      <label>
        {t('game.headers.white')}
        <input value={fields.white} onChange={set('white')} maxLength={200} />
      </label>
      <label>
        {t('game.headers.black')}
        <input value={fields.black} onChange={set('black')} maxLength={200} />
      </label>
      <label>
        {t('tables.save.event')}
        <input value={fields.event} onChange={set('event')} maxLength={200} />
      </label>
      <label>
        {t('game.headers.result')}
        <select value={fields.result} onChange={set('result')}>
          {RESULTS.map((r) => (
            <option key={r} value={r}>
              {r === '1/2-1/2' ? '½-½' : r}
            </option>
          ))}
        </select>
      </label>
      <label>
        {t('game.headers.speed')}
        <select value={fields.gameType} onChange={set('gameType')}>
          {SPEEDS.map((s) => (
            <option key={s} value={s}>
              {s === 'unknown' ? '—' : t(`game.speed.${s}`)}
            </option>
          ))}
        </select>
      </label>
      <p className="vk-hint" data-testid="tables-save-count">
        {t('tables.save.count', { count: board.nodes.length })}
      </p>
    </Dialog>
  );
}
