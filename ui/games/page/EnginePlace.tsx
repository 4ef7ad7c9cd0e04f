// The engine's place on the game page. The analysis panel mounts here and gets no more than these
// props: the position shown (six-field FEN, the threat view already applied), the node list and the
// current node, a way to paste a line into the notation at the current node, and a way to draw
// arrows on the board.
import type { NodeRecord } from '../../core/chess';
import type { BoardArrow } from '../board/Board';
import { EnginePanel } from '../../engines/panel/EnginePanel';

export interface EnginePlaceProps {
  fen: string;
  nodes: NodeRecord[];
  currentId: string | null;
  /** Merges a PGN fragment (engine lines turned into PGN) at the current node. */
  pasteLine: (pgn: string) => void;
  /** Arrows drawn on the board beside the user's own; an empty list removes them. */
  showArrows: (arrows: BoardArrow[]) => void;
}

export function EnginePlace(props: EnginePlaceProps) {
  return <EnginePanel {...props} />;
}
