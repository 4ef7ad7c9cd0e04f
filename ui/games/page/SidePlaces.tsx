// The side panels of the reference games and the repertoire, on the position of the board.
import { ExplorerPanel } from '../reference/ExplorerPanel';
import { RepertoirePanel } from '../reference/RepertoirePanel';

export interface SidePlaceProps {
  name: 'reference' | 'repertoire';
  fen: string;
  collectionId?: string | null;
  /** The game's main-line move at this node. */
  mainSan?: string | null;
  onPlay: (san: string) => void;
  /** A game opened from a panel, shown at this position. */
  onOpenGame?: (gameId: string, fen: string) => void;
}

export function SidePlace({ name, fen, collectionId, mainSan, onPlay, onOpenGame }: SidePlaceProps) {
  const open = (gameId: string) => onOpenGame?.(gameId, fen);
  return (
    <section className="vk-side-place" data-place={name}>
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
    </section>
  );
}
