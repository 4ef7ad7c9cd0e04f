// The board's opened games: read (kept for 60 seconds), opened at the board's position, one shown at
// a time; moving through the shown one never touches the board's own tree.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { gamesApi } from '../../core/api/index';
import type { GameRecord, NodeRecord } from '../../core/chess';
import { useT } from '../../core/i18n';
import { showNotice } from '../../core/notices';
import { queryKeys } from '../../core/queries';
import { modalOpen, typingTarget } from '../../notation/keyboard';
import { endOfLine, indexTree, nextMove, previousMove, type Step } from '../../notation/tree';
import { isArchiveGame, readArchiveGame } from '../reference/archiveGame';
import type { Picker } from '../page/useGameKeys';
import { nodeAtPosition, withOpened, type OpenedGame } from './openedGames';

const KEPT_MS = 60_000;

export function useOpenedGames(boardFen: () => string) {
  const t = useT();
  const client = useQueryClient();
  const [list, setList] = useState<OpenedGame[]>([]);
  const [shownId, setShownId] = useState<string | null>(null);
  const [picker, setPicker] = useState<Picker | null>(null);
  const shown = list.find((g) => g.id === shownId) ?? null;

  const read = useCallback(
    async (id: string): Promise<{ game: GameRecord; nodes: NodeRecord[] }> => {
      if (isArchiveGame(id))
        return client.fetchQuery({
          queryKey: queryKeys.game.archive(id),
          queryFn: () => readArchiveGame(id),
          staleTime: KEPT_MS,
        });
      const [game, nodes] = await Promise.all([
        client.fetchQuery({
          queryKey: queryKeys.game.one(id),
          queryFn: () => gamesApi.get(id),
          staleTime: KEPT_MS,
        }),
        client.fetchQuery({
          queryKey: queryKeys.game.moves(id),
          queryFn: () => gamesApi.moves(id),
          staleTime: KEPT_MS,
        }),
      ]);
      return { game, nodes };
    },
    [client],
  );

  const open = useCallback(
    async (id: string) => {
      if (list.some((g) => g.id === id)) return setShownId(id);
      try {
        const { game, nodes } = await read(id);
        const opened: OpenedGame = { id, game, nodes, currentId: nodeAtPosition(nodes, boardFen()) };
        setList((l) => withOpened(l, opened));
        setShownId(id);
        setPicker(null);
      } catch {
        showNotice({ kind: 'error', text: t('tables.opened.failed') });
      }
    },
    [list, read, boardFen, t],
  );

  const go = useCallback(
    (nodeId: string | null) => {
      setPicker(null);
      setList((l) => l.map((g) => (g.id === shownId ? { ...g, currentId: nodeId } : g)));
    },
    [shownId],
  );
  const step = useCallback(
    (s: Step) => {
      if (!s) return;
      if ('pick' in s) setPicker({ candidates: s.pick, highlighted: 0 });
      else go(s.to);
    },
    [go],
  );

  // Its keys while it is shown: ← → through the moves (the picker at a branch), ↑/Home to the start,
  // ↓/End to the end of the line, Esc back to the analysis.
  const latest = useRef({ shown, picker, step, go });
  useEffect(() => {
    latest.current = { shown, picker, step, go };
  });
  useEffect(() => {
    if (!shownId) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || typingTarget(e.target) || modalOpen()) return;
      const { shown: game, picker: p, step: move, go: jump } = latest.current;
      if (!game) return;
      const tree = indexTree(game.nodes);
      if (p) {
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          const by = e.key === 'ArrowDown' ? 1 : -1;
          return setPicker({
            ...p,
            highlighted: (p.highlighted + by + p.candidates.length) % p.candidates.length,
          });
        }
        if (e.key === 'Enter' || e.key === 'ArrowRight') {
          e.preventDefault();
          return jump(p.candidates[p.highlighted]?.id ?? null);
        }
        if (e.key === 'Escape' || e.key === 'ArrowLeft') {
          e.preventDefault();
          return setPicker(null);
        }
        return;
      }
      const keys: Record<string, () => void> = {
        ArrowLeft: () => move(previousMove(tree, game.currentId)),
        ArrowRight: () => move(nextMove(tree, game.currentId)),
        ArrowUp: () => jump(null),
        Home: () => jump(null),
        ArrowDown: () => move(endOfLine(tree, game.currentId)),
        End: () => move(endOfLine(tree, game.currentId)),
        Escape: () => setShownId(null),
      };
      const act = keys[e.key];
      if (!act) return;
      e.preventDefault();
      e.stopPropagation();
      act();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [shownId]);

  return {
    list,
    shown,
    picker,
    setPicker,
    open: (id: string) => void open(id),
    show: (id: string | null) => {
      setPicker(null);
      setShownId(id);
    },
    close: (id: string) => {
      setList((l) => l.filter((g) => g.id !== id));
      if (shownId === id) setShownId(null);
    },
    go,
    step,
  };
}

export type OpenedGames = ReturnType<typeof useOpenedGames>;
