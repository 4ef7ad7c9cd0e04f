// The coach's dialogs beside a running class: loading a game from a collection onto the board the
// class follows, and telling the coach's groups that the class has started.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { collectionsApi, gamesApi, groupsApi } from '../../core/api';
import { isLocalBackendReady } from '../../core/bases';
import { useT } from '../../core/i18n';
import { showNotice } from '../../core/notices';
import { queryKeys } from '../../core/queries';
import { cloudGameIdOf } from '../../core/sync/sync';
import { Dialog } from '../../kit/Dialog';
import { startPosition } from '../../games/page/gameAccess';
import type { LoadedGame } from '../../games/tables/boardState';
import { classGameId } from './classRules';

const GAMES_SHOWN = 100;

// On the desktop a game of this computer is named by its synchronised copy in the cloud, if any.
async function classIdOf(id: string): Promise<string | null> {
  if (!isLocalBackendReady()) return classGameId(id, false);
  return classGameId(id, true) ?? (await cloudGameIdOf(id).catch(() => null));
}

export function LoadGameDialog({
  onLoad,
  onClose,
}: {
  onLoad: (game: LoadedGame) => void;
  onClose: () => void;
}) {
  const t = useT();
  const [collection, setCollection] = useState('');
  const [chosen, setChosen] = useState('');
  const collections = useQuery({ queryKey: queryKeys.collections.list, queryFn: collectionsApi.list });
  const games = useQuery({
    queryKey: queryKeys.collections.gamesPage(collection, { limit: GAMES_SHOWN }),
    queryFn: () => collectionsApi.games(collection, { limit: GAMES_SHOWN }),
    enabled: !!collection,
  });
  const load = async () => {
    const [game, nodes] = await Promise.all([gamesApi.get(chosen), gamesApi.moves(chosen)]);
    onLoad({
      id: await classIdOf(game.id),
      startFen: startPosition(game),
      nodes,
      white: game.white ?? '',
      black: game.black ?? '',
      event: game.event ?? '',
    });
    onClose();
  };
  return (
    <Dialog
      title={t('liveClass.loadGame')}
      onClose={onClose}
      testId="class-load-dialog"
      error={collections.error || games.error ? t('liveClass.controlFailed') : undefined}
      confirm={{ label: t('liveClass.loadOnBoard'), action: load, disabled: !chosen, testId: 'class-load' }}
    >
      <select
        value={collection}
        onChange={(e) => (setCollection(e.target.value), setChosen(''))}
        aria-label={t('liveClass.collection')}
        data-testid="class-load-collection"
      >
        <option value="">{t('game.bulk.choose')}</option>
        {(collections.data ?? []).map((c) => (
          <option key={c.id} value={String(c.id)}>
            {c.name}
          </option>
        ))}
      </select>
      {collection && (
        <ul className="vk-class-game-list" data-testid="class-load-games">
          {(games.data?.games ?? []).map((g) => (
            <li key={g.id}>
              <label>
                <input
                  type="radio"
                  name="class-game"
                  checked={chosen === String(g.id)}
                  onChange={() => setChosen(String(g.id))}
                />
                {g.white ?? '?'} – {g.black ?? '?'} {g.result ?? ''}
                {g.event ? <span className="vk-muted"> · {g.event}</span> : null}
              </label>
            </li>
          ))}
        </ul>
      )}
      <p className="vk-hint">{t('liveClass.loadReplaces')}</p>
    </Dialog>
  );
}

interface Group {
  id: string;
  name: string;
  role?: string;
  myRole?: string;
}

export function GroupNoticeDialog({ code, onClose }: { code: string; onClose: () => void }) {
  const t = useT();
  const [picked, setPicked] = useState<ReadonlySet<string>>(new Set());
  const groups = useQuery({
    queryKey: queryKeys.groups.all,
    queryFn: () => groupsApi.list() as Promise<Group[]>,
  });
  // Readers cannot write in a group's chat.
  const writable = (groups.data ?? []).filter((g) => ['editor', 'admin'].includes(g.myRole ?? g.role ?? ''));
  const send = async () => {
    const body = t('liveClass.groupNoticeText');
    for (const id of picked) await groupsApi.postMessage(id, { body, payload: { kind: 'class', code } });
    showNotice({ kind: 'success', text: t('liveClass.groupsTold') });
    onClose();
  };
  return (
    <Dialog
      title={t('liveClass.tellGroups')}
      onClose={onClose}
      testId="class-groups-dialog"
      error={groups.error ? t('liveClass.controlFailed') : undefined}
      confirm={{
        label: t('liveClass.send'),
        action: send,
        disabled: picked.size === 0,
        testId: 'class-groups-send',
      }}
    >
      {groups.data && writable.length === 0 && <p>{t('liveClass.noGroups')}</p>}
      <ul className="vk-class-game-list">
        {writable.map((g) => (
          <li key={g.id}>
            <label>
              <input
                type="checkbox"
                checked={picked.has(String(g.id))}
                onChange={(e) => {
                  const next = new Set(picked);
                  if (e.target.checked) next.add(String(g.id));
                  else next.delete(String(g.id));
                  setPicked(next);
                }}
              />
              {g.name}
            </label>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
