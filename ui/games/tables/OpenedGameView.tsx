// The centre while an opened game is shown: its players with their Elo, result, event and date, its
// move list, and the way back to the analysis, to the game's own page, or closing it.
import { useMemo } from 'react';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { moveListDisplay } from '../../notation/display';
import { MoveList } from '../../notation/MoveList';
import { indexTree } from '../../notation/tree';
import { VariantPicker } from '../../notation/VariantPicker';
import { showGameDate } from '../page/gameDate';
import type { OpenedGames } from './useOpenedGames';

const player = (name: unknown, elo: unknown) => `${String(name ?? '?')}${elo ? ` (${String(elo)})` : ''}`;

export function OpenedGameView({ opened, onOpenPage }: { opened: OpenedGames; onOpenPage: () => void }) {
  const t = useT();
  const { prefs } = usePrefs();
  const shown = opened.shown!;
  const tree = useMemo(() => indexTree(shown.nodes), [shown.nodes]);
  const g = shown.game;
  return (
    <div className="vk-opened-game" data-testid="opened-game" data-current={shown.currentId ?? ''}>
      <header className="vk-opened-head">
        <strong>
          {player(g.white, g.whiteElo)} – {player(g.black, g.blackElo)}
        </strong>
        <span className="vk-muted">
          {[g.result, g.event, showGameDate(g.gameDate as string | null | undefined)]
            .filter(Boolean)
            .join(' · ')}
        </span>
      </header>
      <div className="vk-actions">
        <button type="button" onClick={() => opened.show(null)} data-testid="opened-back">
          {t('tables.opened.back')}
        </button>
        <button type="button" onClick={onOpenPage} data-testid="opened-page">
          {t('tables.opened.page')}
        </button>
        <button type="button" onClick={() => opened.close(shown.id)} data-testid="opened-close">
          {t('tables.opened.close')}
        </button>
      </div>
      <div className="vk-notation-box" tabIndex={0}>
        <MoveList
          tree={tree}
          currentId={shown.currentId}
          {...moveListDisplay(prefs)}
          result={g.result ?? null}
          onSelect={(node) => opened.go(node.id)}
        />
        {opened.picker && (
          <VariantPicker
            picker={opened.picker}
            setPicker={opened.setPicker}
            prefs={prefs}
            onPick={(node) => opened.go(node.id)}
          />
        )}
      </div>
    </div>
  );
}
