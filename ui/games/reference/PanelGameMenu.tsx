// The context menu of a game listed in a side panel: open it beside the game, or paste it into the
// notation at the current move (editors only).
import { createContext, useContext, useState, type MouseEvent, type ReactNode } from 'react';
import { gamesApi } from '../../core/api/games';
import { positionsApi } from '../../core/api/positions';
import { useT } from '../../core/i18n';
import { showNotice } from '../../core/notices';
import { PopupMenu } from '../../kit/Menu';
import { openableGameId } from './explorerRules';

export interface PanelGameHost {
  onOpenGame: (gameId: string) => void;
  canPaste: boolean;
  pastePgn: (pgn: string) => void;
}

const Host = createContext<PanelGameHost | null>(null);
export const PanelGameHostProvider = ({ value, children }: { value: PanelGameHost; children: ReactNode }) => (
  <Host.Provider value={value}>{children}</Host.Provider>
);

// The shared archive's games come as PGN text; the others through the games endpoint.
const gamePgn = async (gameId: string) =>
  gameId.startsWith('orvel:')
    ? String(await positionsApi.orvelPgn(gameId.slice('orvel:'.length)))
    : gamesApi.getPgnText(openableGameId(gameId));

/** `menuFor(gameId)` is the row's onContextMenu; `menu` is drawn once beside the rows. */
export function usePanelGameMenu() {
  const t = useT();
  const host = useContext(Host);
  const [at, setAt] = useState<{ x: number; y: number; gameId: string } | null>(null);
  const menuFor = (gameId: string) => (e: MouseEvent) => {
    if (!host) return;
    e.preventDefault();
    setAt({ x: e.clientX, y: e.clientY, gameId });
  };
  const menu =
    host && at ? (
      <PopupMenu
        x={at.x}
        y={at.y}
        testId="ref-game-menu"
        onClose={() => setAt(null)}
        items={[
          { label: t('ref.menu.open'), onClick: () => host.onOpenGame(at.gameId) },
          {
            label: t('ref.menu.paste'),
            disabled: !host.canPaste,
            hint: host.canPaste ? undefined : t('ref.menu.editorsOnly'),
            onClick: () =>
              void gamePgn(at.gameId)
                .then(host.pastePgn)
                .catch((e: unknown) =>
                  showNotice({ kind: 'error', text: e instanceof Error ? e.message : String(e) }),
                ),
          },
        ]}
      />
    ) : null;
  return { menuFor, menu };
}
