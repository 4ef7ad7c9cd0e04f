// A game shared by link, for anyone who has the link (no sign-in): the board at the move it was
// shared at, the move list to walk through it, and the game's headers. Read only.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { useParams } from 'react-router-dom';
import { Board } from '../board/Board';
import { gamesApi } from '../core/api/index';
import { ApiError } from '../core/apiError';
import { completeFen, START_FEN } from '../core/chess';
import { useChessCore } from '../core/chess/useChessCore';
import { useT } from '../core/i18n';
import { usePrefs } from '../core/PrefsProvider';
import { queryKeys } from '../core/queries';
import { showGameDate } from '../games/page/gameDate';
import { moveListDisplay } from '../notation/display';
import { MoveList } from '../notation/MoveList';
import { indexTree, nextMove, previousMove } from '../notation/tree';
import { sharedNodeId, type SharedGame } from './sharedGame';
import './shared.css';
import { usePageTitle } from '../kit/pageTitle';

const player = (name: unknown, elo: unknown) => `${String(name ?? '?')}${elo ? ` (${String(elo)})` : ''}`;

export function SharedGamePage() {
  const { token = '' } = useParams();
  const t = useT();
  const { prefs } = usePrefs();
  // The move list writes its moves through the chess core.
  const core = useChessCore();
  const shared = useQuery({
    queryKey: queryKeys.game.sharedLink(token),
    queryFn: () => gamesApi.shared(token) as Promise<SharedGame>,
    retry: false,
  });
  const data = shared.data;
  usePageTitle(data ? `${data.game.white || '?'} – ${data.game.black || '?'}` : null);
  const tree = useMemo(() => indexTree(data?.nodes ?? []), [data]);
  // The move chosen here; until then, the one the game was shared at.
  const [chosen, setChosen] = useState<{ id: string | null } | null>(null);
  const currentId = chosen ? chosen.id : data ? sharedNodeId(data.nodes, data.fen) : null;
  const setCurrentId = (id: string | null) => setChosen({ id });
  // Arrow keys walk the main line of the current move's continuations, as on the game page.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const step =
        e.key === 'ArrowRight'
          ? nextMove(tree, currentId)
          : e.key === 'ArrowLeft'
            ? previousMove(tree, currentId)
            : null;
      if (!step) return;
      setCurrentId('to' in step ? step.to : (step.pick[0]?.id ?? currentId));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [tree, currentId]);

  if (!core.ready && core.error) return <p className="vk-error">{core.error}</p>;
  if (shared.isPending || !core.ready) return <div className="vk-spinner" role="status" />;
  if (!data) {
    const error = shared.error;
    return (
      <p className="vk-error" data-testid="shared-error">
        {error instanceof ApiError && error.message ? error.message : t('common.networkError')}
      </p>
    );
  }
  const g = data.game;
  const current = currentId ? tree.byId.get(currentId) : undefined;
  // Node positions keep four fields; the board reads whole ones.
  const fen = completeFen(current?.fen ?? g.startingFen ?? START_FEN);
  const lastMove = current?.moveUci
    ? ([current.moveUci.slice(0, 2), current.moveUci.slice(2, 4)] as [string, string])
    : null;
  return (
    <div className="vk-shared-game" data-testid="shared-game" data-current={currentId ?? ''}>
      <header className="vk-opened-head">
        <h1>
          {player(g.white, g.whiteElo)} – {player(g.black, g.blackElo)}
        </h1>
        <span className="vk-muted">
          {[g.result, g.event, g.site, showGameDate(g.gameDate as string | null | undefined)]
            .filter(Boolean)
            .join(' · ')}
        </span>
      </header>
      <div className="vk-shared-body">
        <div className="vk-board-frame">
          <Board
            fen={fen}
            orientation="white"
            canMove={false}
            lastMove={lastMove}
            boardTheme={prefs.boardTheme}
            pieceSet={prefs.pieceSet}
          />
        </div>
        <div className="vk-notation-box" tabIndex={0}>
          <MoveList
            tree={tree}
            currentId={currentId}
            {...moveListDisplay(prefs)}
            startingComment={(g.startingComment as string | null | undefined) ?? null}
            result={g.result ?? null}
            onSelect={(node) => setCurrentId(node.id)}
          />
        </div>
      </div>
    </div>
  );
}
