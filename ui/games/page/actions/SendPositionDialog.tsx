// Sending the position on the board to a collection (with the moves from here) or to a work group.
// A position without a stored game (the analysis board) can only go to a work group.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { collectionsApi, gamesApi, groupsApi } from '../../../core/api/index';
import { sideToMove, type GameRecord, type NodeRecord } from '../../../core/chess';
import { useT } from '../../../core/i18n';
import { showNotice } from '../../../core/notices';
import { Dialog } from '../../../kit/Dialog';
import { isPrefixedId } from '../gameAccess';
import { queryKeys } from '../../../core/queries';

interface Group {
  id: string;
  name: string;
  role?: string;
  myRole?: string;
}

export function SendPositionDialog({
  game,
  current,
  fen,
  onClose,
}: {
  game: GameRecord | null;
  current: NodeRecord | null;
  fen: string;
  onClose: () => void;
}) {
  const t = useT();
  const navigate = useNavigate();
  const stored = !!game && !isPrefixedId(game.id);
  const [to, setTo] = useState<'collection' | 'group'>(stored ? 'collection' : 'group');
  const [target, setTarget] = useState('');
  const [prompt, setPrompt] = useState(() => t('game.sendPos.promptDefault'));
  const [error, setError] = useState('');
  const collections = useQuery({
    queryKey: queryKeys.collections.list,
    queryFn: collectionsApi.list,
    enabled: stored,
  });
  const groups = useQuery({
    queryKey: queryKeys.groups.all,
    queryFn: () => groupsApi.list() as Promise<Group[]>,
  });
  const options =
    to === 'collection'
      ? (collections.data ?? [])
          .filter((c) => c.role === 'editor' || c.role === 'admin')
          .map((c) => ({ id: String(c.id), name: c.name }))
      : (groups.data ?? [])
          .filter((g) => ['editor', 'admin'].includes(g.myRole ?? g.role ?? ''))
          .map((g) => ({ id: String(g.id), name: g.name }));

  const send = async () => {
    setError('');
    try {
      if (to === 'collection' && game) {
        const answer = await gamesApi.sendTo(game.id, target, current!.id);
        showNotice({ kind: 'success', text: t('game.sendPos.sentCollection') });
        onClose();
        navigate(`/games/${answer.gameId}`);
      } else {
        const text = prompt.trim();
        await groupsApi.postMessage(target, {
          body: text,
          payload: {
            kind: 'position',
            fen,
            orientation: sideToMove(fen),
            ...(text ? { prompt: text } : {}),
          },
        });
        showNotice({ kind: 'success', text: t('game.sendPos.sentGroup') });
        onClose();
      }
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };

  return (
    <Dialog
      title={t('game.sendPos.title')}
      onClose={onClose}
      testId="send-position-dialog"
      error={error}
      confirm={{
        label: t('game.sendPos.send'),
        action: send,
        disabled: !target || (to === 'collection' && !current),
      }}
    >
      <div className="vk-segmented">
        {stored && (
          <button
            type="button"
            aria-pressed={to === 'collection'}
            onClick={() => (setTo('collection'), setTarget(''))}
          >
            {t('game.sendPos.toCollection')}
          </button>
        )}
        <button type="button" aria-pressed={to === 'group'} onClick={() => (setTo('group'), setTarget(''))}>
          {t('game.sendPos.toGroup')}
        </button>
      </div>
      <select value={target} onChange={(e) => setTarget(e.target.value)}>
        <option value="">{t('game.bulk.choose')}</option>
        {options.map((o) => (
          <option key={o.id} value={o.id}>
            {o.name}
          </option>
        ))}
      </select>
      {to === 'collection' ? (
        <p className="vk-hint">{current ? t('game.sendPos.withMoves') : t('game.sendPos.needsMove')}</p>
      ) : (
        <textarea rows={2} value={prompt} onChange={(e) => setPrompt(e.target.value)} />
      )}
    </Dialog>
  );
}
