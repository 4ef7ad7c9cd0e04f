// The side panels of the reference games and the repertoire, on the position of the board.
import { ExplorerPanel } from '../reference/ExplorerPanel';
import { RepertoirePanel } from '../reference/RepertoirePanel';
import { openableGameId } from '../reference/explorerRules';
import { PanelGameHostProvider } from '../reference/PanelGameMenu';

export interface SidePlaceProps {
  name: 'reference' | 'repertoire';
  fen: string;
  collectionId?: string | null;
  /** The game's main-line move at this node. */
  mainSan?: string | null;
  onPlay: (san: string) => void;
  /** A game opened from a panel, shown at this position. */
  onOpenGame?: (gameId: string, fen: string) => void;
  /** Pasting a listed game into the notation: editors only. */
  canPaste: boolean;
  pastePgn: (pgn: string) => void;
}

export function SidePlace(props: SidePlaceProps) {
  const { name, fen, collectionId, mainSan, onPlay, onOpenGame } = props;
  // Cloud games open through the cloud viewer.
  const open = (gameId: string) => onOpenGame?.(openableGameId(gameId), fen);
  return (
    <section className="vk-side-place" data-place={name}>
      <PanelGameHostProvider value={{ onOpenGame: open, canPaste: props.canPaste, pastePgn: props.pastePgn }}>
        {name === 'reference' ? (
          <ExplorerPanel
            fen={fen}
            collectionId={collectionId}
            mainSan={mainSan}
            onPlay={onPlay}
            onOpenGame={open}
          />
        ) : (
          <RepertoirePanel fen={fen} mainSan={mainSan} onPlay={onPlay} onOpenGame={open} />
        )}
      </PanelGameHostProvider>
    </section>
  );
}
