// A live game (/directe/:provider/:roundId/:gameIndex): its states arrive on the board stream (or by
// polling), and the game page shows it; the user's edits stay in the window (core/liveEdits.ts).
import { useEffect, useState } from 'react';
import { useParams } from 'react-router-dom';
import { liveApi } from '../core/api/live';
import { chessCoreReady, writePgn } from '../core/chess';
import { useT } from '../core/i18n';
import { hasLiveEdits, liveGame, receiveLiveGame } from '../core/liveEdits';
import { showNotice } from '../core/notices';
import { GAME_LAYOUT, usePanelLayout } from '../games/layout/usePanelLayout';
import { GameView } from '../games/page/GameView';
import { savePgnText } from '../games/files/saveDownload';
import { liveGameFrom, liveGameId, livePgnFileName, parseLiveRoute, type BoardGame } from './liveGame';
import type { BoardRef } from './mosaic';
import { followLiveBoard, type BoardState } from './transport';
import '../board/board.css';
import '../games/page/game.css';
import { usePageTitle } from '../kit/pageTitle';

const GAME_VIEWS = ['moves', 'engine', 'ref', 'rep', 'mine', 'col'] as const;

export function LiveGamePage() {
  const t = useT();
  usePageTitle(t('nav.menu.followedPlayers'));
  const ref = parseLiveRoute(useParams());
  if (!ref) return <p className="vk-page-message">{t('directe.gameMissing')}</p>;
  return <LiveGame key={liveGameId(ref)} board={ref} />;
}

function LiveGame({ board: ref }: { board: BoardRef }) {
  const t = useT();
  const id = liveGameId(ref);
  const layout = usePanelLayout('game', GAME_LAYOUT, GAME_VIEWS);
  const [received, setReceived] = useState(() => !!liveGame(id)?.game);
  const [gone, setGone] = useState(false);
  const [pollFailed, setPollFailed] = useState(false);
  const [following, setFollowing] = useState(true);

  useEffect(() => {
    let stopped = false;
    let stop: (() => void) | null = null;
    void chessCoreReady().then(() => {
      if (stopped) return;
      const take = (state: BoardState) => {
        const { game, nodes } = liveGameFrom(id, state.game as BoardGame, state.serverNow, Date.now());
        receiveLiveGame(id, game, nodes);
        setReceived(true);
        setGone(false);
      };
      stop = followLiveBoard(
        {
          openStream: () => new EventSource(liveApi.boardStreamUrl(ref.provider, ref.roundId, ref.gameIndex)),
          poll: async () => {
            try {
              return (await liveApi.board(ref.provider, ref.roundId, ref.gameIndex)) as BoardState;
            } catch (e) {
              // A game the server no longer has is gone, not a failed read.
              if ((e as { status?: number }).status === 404) return null;
              throw e;
            }
          },
        },
        { onBoard: take, onGone: () => setGone(true), onPollError: setPollFailed },
      );
    });
    return () => {
      stopped = true;
      stop?.();
    };
  }, [id, ref.provider, ref.roundId, ref.gameIndex]);

  const downloadPgn = async () => {
    const shown = liveGame(id);
    if (!shown?.game) return;
    try {
      const pgn = hasLiveEdits(id)
        ? writePgn(shown.game, shown.nodes)
        : (await liveApi.boardPgn(ref.provider, ref.roundId, ref.gameIndex)).pgn;
      await savePgnText(pgn, livePgnFileName(shown.game.white, shown.game.black));
    } catch (e) {
      showNotice({ kind: 'error', text: e instanceof Error ? e.message : String(e) });
    }
  };

  return (
    <div className="vk-game-page vk-live-game">
      <div className="vk-live-status" role="status">
        {gone && <span>{t('directe.gone')}</span>}
        {pollFailed && <span>{t('directe.pollError')}</span>}
        <label>
          <input type="checkbox" checked={following} onChange={(e) => setFollowing(e.target.checked)} />{' '}
          {t('directe.live')}
        </label>
        <button type="button" disabled={!received} onClick={() => void downloadPgn()}>
          {t('directe.downloadPgn')}
        </button>
      </div>
      {received ? (
        <GameView gameId={id} layout={layout} followLive={following} />
      ) : (
        <p className="vk-page-message">{t('common.loading')}</p>
      )}
    </div>
  );
}
