// The game page (/games/:id): the game and up to four more opened from the side panels, as tabs.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useState } from 'react';
import { useLocation, useNavigate, useParams } from 'react-router-dom';
import { OFFLINE_IDS_EVENT } from '../../core/liveEdits';
import { useT } from '../../core/i18n';
import { showNotice } from '../../core/notices';
import { usePageTitle } from '../../kit/pageTitle';
import { GAME_LAYOUT, usePanelLayout } from '../layout/usePanelLayout';
import { gameLabel, rememberRecent } from '../recent';
import { GameView } from './GameView';
import { cloudCopyOfMovelessGame } from '../../core/sync/sync';
import { queryClient } from '../../core/queryClient';
import { gameRead, movesRead } from './useGame';
import '../../board/board.css';
import './game.css';
import { BackToTraining } from '../../training/BackToTraining';

const MAX_TABS = 5;
const GAME_VIEWS = ['moves', 'engine', 'ref', 'rep', 'mine', 'col'] as const;

interface Tab {
  gameId: string;
  fen?: string | null;
  /** Stays when the game moves to another id, so the tab keeps its place in the tree. */
  key: number;
}
let tabKeys = 0;
const newTab = (gameId: string, fen?: string | null): Tab => ({ gameId, fen, key: ++tabKeys });

function TabLabel({ gameId }: { gameId: string }) {
  const game = useQuery(gameRead(gameId));
  return <>{game.data ? `${game.data.white ?? '?'} – ${game.data.black ?? '?'}` : '…'}</>;
}

export function GamePage() {
  const t = useT();
  const { id = '' } = useParams();
  const [tabs, setTabs] = useState<Tab[]>(() => [newTab(id)]);
  const [active, setActive] = useState(0);
  const layout = usePanelLayout('game', GAME_LAYOUT, GAME_VIEWS);
  // A new game id starts over with one tab on the starting position.
  const [shownId, setShownId] = useState(id);
  if (shownId !== id) {
    setShownId(id);
    setTabs([newTab(id)]);
    setActive(0);
  }
  const navigate = useNavigate();
  const { search } = useLocation();
  // A game made offline got its server id: the address and the tabs follow it.
  useEffect(() => {
    const moved = (e: Event) => {
      const ids = (e as CustomEvent<Record<string, string>>).detail ?? {};
      setTabs((ts) => ts.map((tab) => (ids[tab.gameId] ? { ...tab, gameId: ids[tab.gameId]! } : tab)));
      const to = ids[id];
      if (!to) return;
      setShownId(to);
      navigate(`/games/${to}${search}`, { replace: true });
    };
    window.addEventListener(OFFLINE_IDS_EVENT, moved);
    return () => window.removeEventListener(OFFLINE_IDS_EVENT, moved);
  }, [id, search, navigate]);
  const first = useQuery({ ...gameRead(id), enabled: !!id });
  // A synchronised game whose moves have not come down to this computer yet opens from the cloud.
  useEffect(() => {
    if (!first.data) return;
    let left = false;
    void cloudCopyOfMovelessGame(id, first.data, () => queryClient.fetchQuery(movesRead(id))).then(
      (cloudId) => {
        if (!left && cloudId) navigate(`/cloud/${cloudId}`, { replace: true });
      },
    );
    return () => {
      left = true;
    };
  }, [id, first.data, navigate]);
  usePageTitle(first.data ? gameLabel(first.data) : t('nav.menu.game'));
  useEffect(() => {
    if (first.data) rememberRecent('games', id, gameLabel(first.data));
  }, [id, first.data]);

  const openGame = useCallback(
    (gameId: string, fen?: string | null) => {
      const at = tabs.findIndex((tab) => tab.gameId === gameId);
      if (at >= 0) return setActive(at);
      if (tabs.length >= MAX_TABS) return showNotice({ kind: 'warning', text: t('game.tabs.full') });
      setTabs([...tabs, newTab(gameId, fen)]);
      setActive(tabs.length);
    },
    [tabs, t],
  );

  return (
    <div className="vk-game-page">
      <BackToTraining />
      {tabs.length > 1 && (
        <nav className="vk-game-tabs" role="tablist">
          {tabs.map((tab, i) => (
            <span key={tab.key} className="vk-game-tab">
              <button type="button" role="tab" aria-selected={i === active} onClick={() => setActive(i)}>
                <TabLabel gameId={tab.gameId} />
              </button>
              {i > 0 && (
                <button
                  type="button"
                  aria-label={t('common.close')}
                  onClick={() => {
                    setTabs(tabs.filter((_, j) => j !== i));
                    setActive(active >= i ? Math.max(0, active - 1) : active);
                  }}
                >
                  ×
                </button>
              )}
            </span>
          ))}
        </nav>
      )}
      {tabs.map((tab, i) => (
        <div key={tab.key} hidden={i !== active}>
          <GameView
            gameId={tab.gameId}
            jumpToFen={tab.fen}
            active={i === active}
            onOpenGame={openGame}
            mainGameId={i > 0 ? id : undefined}
            layout={layout}
          />
        </div>
      ))}
    </div>
  );
}
