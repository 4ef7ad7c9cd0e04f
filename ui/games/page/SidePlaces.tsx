// The explorer views of the board pages on the position of the board: the reference games, the
// repertoire, the user's own games and the games of the collection chosen with "Search in a
// collection…".
import { useT } from '../../core/i18n';
import { ExplorerPanel } from '../reference/ExplorerPanel';
import { RepertoirePanel } from '../reference/RepertoirePanel';
import { openableGameId } from '../reference/explorerRules';
import { PanelGameHostProvider } from '../reference/PanelGameMenu';
import type { SearchCollection } from '../layout/searchCollection';

export type ExplorerView = 'ref' | 'rep' | 'mine' | 'col';
export const EXPLORER_VIEWS: readonly ExplorerView[] = ['ref', 'rep', 'mine', 'col'];

export interface SidePlaceProps {
  view: ExplorerView;
  fen: string;
  /** The collection of the game on the board, offered as a scope of the reference view. */
  collectionId?: string | null;
  /** The collection the `col` view searches, and how the user picks one. */
  searchCollection?: SearchCollection | null;
  onPickCollection?: () => void;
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
  const t = useT();
  const { view, fen, collectionId, mainSan, onPlay, onOpenGame, searchCollection } = props;
  // Cloud games open through the cloud viewer.
  const open = (gameId: string) => onOpenGame?.(openableGameId(gameId), fen);
  const explorer = { fen, mainSan, onPlay, onOpenGame: open };
  let body;
  if (view === 'rep') body = <RepertoirePanel {...explorer} />;
  else if (view === 'mine')
    body = <ExplorerPanel {...explorer} fixedScope={{ kind: 'mine' }} title={t('layout.view.mine')} />;
  else if (view === 'col')
    body = searchCollection ? (
      <ExplorerPanel
        key={searchCollection.id}
        {...explorer}
        fixedScope={{ kind: 'collections', ids: [searchCollection.id] }}
        title={searchCollection.name}
      />
    ) : (
      <div className="vk-col-empty">
        <p className="vk-muted">{t('layout.search.needed')}</p>
        <button type="button" onClick={props.onPickCollection} data-testid="col-pick">
          {t('layout.search.open')}
        </button>
      </div>
    );
  else body = <ExplorerPanel {...explorer} collectionId={collectionId} />;
  return (
    <section className="vk-side-place" data-place={view}>
      <PanelGameHostProvider value={{ onOpenGame: open, canPaste: props.canPaste, pastePgn: props.pastePgn }}>
        {body}
      </PanelGameHostProvider>
    </section>
  );
}
