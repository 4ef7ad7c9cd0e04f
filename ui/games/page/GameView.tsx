// One game on the board with its move list: moving through it and editing its tree (useGameEditor:
// one request per edit, the cached list brought up to date from the answer), the current move kept.
// The state lives in hooks of its own; the board, the move list and what opens over them are views.
import { useCallback, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { screenExists } from '../../shell/nav';
import type { NodeRecord } from '../../core/chess';
import { useChessCore } from '../../core/chess/useChessCore';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { useSlotManager } from '../../engines/panel/useSlotManager';
import { MenuButton, type MenuEntries } from '../../kit/Menu';
import { PanelLayout, type ViewEntry } from '../layout/PanelLayout';
import { engineSwitchItems, engineView, switchFirstEngineOn } from '../layout/engineView';
import { useExplorerViews } from '../layout/useExplorerViews';
import type { PanelLayoutState } from '../layout/usePanelLayout';
import { sanInText } from '../../notation/format';
import { leaveTarget } from '../../notation/keyboard';
import { childrenOf, pathTo } from '../../notation/tree';
import { BoardPanel } from './BoardPanel';
import { GameActions, type ActionsHandle } from './actions/GameActions';
import { Failure, Waiting } from './GameStatus';
import { isPrefixedId, mayEditGame, mayEditTree, moveLabel, positionOf } from './gameAccess';
import { moveMenuEntries, type MoveAction } from './moveMenu';
import { MoveOverlays, type PageDialog, type PageMenu } from './MoveOverlays';
import { NotationPanel } from './NotationPanel';
import { TaskBar, useGameTask } from '../../training/tasks/GameTask';
import { canSaveToModel } from '../../training/tasks/rules';
import { useBoardDrawings } from './useBoardDrawings';
import { useBoardMoves } from './useBoardMoves';
import { useGame, useGameRequests } from './useGame';
import { useGameEditor } from './useGameEditor';
import { useGameKeys } from './useGameKeys';
import { useGameNavigation } from './useGameNavigation';
import { useMoveEdits } from './useMoveEdits';
import { useNarrow } from './useNarrow';

export interface GameViewProps {
  gameId: string;
  /** Jump to the node whose position this is, once the list is read (first four FEN fields). */
  jumpToFen?: string | null;
  /** Only the shown tab takes the keyboard and pasted PGN. */
  active?: boolean;
  onOpenGame?: (gameId: string, fen?: string | null) => void;
  /** The game the page was opened on, when this one was opened beside it. */
  mainGameId?: string;
  /** The page's panel arrangement, one for all its tabs. */
  layout: PanelLayoutState;
  /** A relayed live game: the current move follows the newest one while this is on. */
  followLive?: boolean;
}

// The game is read while the chess core loads: the board, the engines and the editing rules need it.
export function GameView(props: GameViewProps) {
  const core = useChessCore();
  useGameRequests(props.gameId);
  if (core.ready) return <GameScreen {...props} />;
  return core.error ? <Failure message={core.error} /> : <Waiting />;
}

function GameScreen({
  gameId,
  jumpToFen,
  active = true,
  mainGameId,
  onOpenGame,
  layout,
  followLive,
}: GameViewProps) {
  const t = useT();
  const navigate = useNavigate();
  const [search] = useSearchParams();
  const { prefs, setPrefs } = usePrefs();
  const narrow = useNarrow();
  const explorers = useExplorerViews(layout);
  const { game, gameError, nodes, tree, loading, refreshMoves, refreshGame, patchGame } = useGame(gameId);
  const editor = useGameEditor(gameId);
  const nav = useGameNavigation(nodes, tree, loading, jumpToFen ?? search.get('fen'), followLive);
  const { currentId, go } = nav;
  const [flipped, setFlipped] = useState(false);
  const [dialog, setDialog] = useState<PageDialog>(null);
  const [menu, setMenu] = useState<PageMenu>(null);
  const actions = useRef<ActionsHandle>(null);
  const row = useRef<HTMLDivElement>(null);

  const canEdit = mayEditTree(game);
  const current = currentId ? tree.byId.get(currentId) : undefined;
  const fen = positionOf(game, current);
  const engines = useSlotManager(fen);
  const drawings = useBoardDrawings(editor, tree, currentId, canEdit);
  const moves = useBoardMoves(editor, tree, fen, currentId, canEdit, go);
  const edits = useMoveEdits(editor, tree, currentId, canEdit, go);
  const label = useCallback(
    (node: NodeRecord) => moveLabel(node, sanInText(node.moveSan, prefs.notation)),
    [prefs.notation],
  );
  const flip = () => setFlipped((f) => !f);
  const turnToBlack = useCallback(() => setFlipped(true), []);
  const task = useGameTask(gameId, nodes, loading, go, turnToBlack);
  const workOnIdea = (node: NodeRecord) => {
    const uci = pathTo(tree, node.id, 2000).map((n) => n.moveUci);
    const q = new URLSearchParams();
    if (game?.startingFen) q.set('fen', game.startingFen);
    q.set('moves', uci.join(','));
    navigate(`/ideas?${q.toString()}`);
  };

  useGameKeys(active, {
    tree,
    currentId,
    picker: nav.picker,
    canEdit,
    menuOpen: menu !== null,
    step: nav.step,
    go,
    setPicker: nav.setPicker,
    flip,
    editComment: () => setDialog(current ? { kind: 'comment', node: current } : { kind: 'startComment' }),
    toggleThreat: engines.toggleThreat,
    leave: () => navigate(leaveTarget(search.get('return'), game?.databaseId as string | undefined)),
    symbolKey: edits.symbolKey,
    symbol: edits.applySymbol,
    pastePgn: edits.pastePgn,
  });

  if (gameError)
    return <Failure message={gameError instanceof Error ? gameError.message : String(gameError)} />;
  if (loading || !game) return <Waiting />;

  const onMoveAction = (node: NodeRecord, action: MoveAction) => {
    switch (action) {
      case 'comment':
      case 'clock':
        return setDialog({ kind: action, node });
      case 'truncate':
      case 'truncateBefore':
      case 'delete':
        return setDialog({ kind: 'confirm', action, node });
      case 'promote':
        return void edits.promote(node);
      case 'replace':
        return moves.startReplace(node);
      case 'idea':
        return workOnIdea(node);
      case 'exercise':
        return actions.current?.openExercise(node);
    }
  };
  const moveMenuItems = (node: NodeRecord) =>
    moveMenuEntries(
      node,
      {
        live: game.id.startsWith('live:'),
        exercisable: !isPrefixedId(game.id) && !game.snapshot,
        ideasScreen: screenExists('/ideas'),
      },
      t,
    ).map((entry) => ({ ...entry, onClick: () => onMoveAction(node, entry.action) }));

  const views: ViewEntry[] = [
    {
      id: 'moves',
      title: t('layout.view.moves'),
      render: () => (
        <NotationPanel
          game={game}
          tree={tree}
          current={current}
          canEdit={canEdit}
          nav={nav}
          moves={moves}
          edits={edits}
          label={label}
          openDialog={setDialog}
          openMenu={setMenu}
        />
      ),
    },
    engineView(t('layout.view.engine'), engines, canEdit, edits.pastePgn),
    ...explorers.entries({
      fen,
      collectionId: isPrefixedId(game.id) ? null : game.databaseId,
      mainSan: childrenOf(tree, currentId).find((c) => c.isMainLine)?.moveSan,
      onPlay: (san) => void moves.onPanelMove(san),
      onOpenGame,
      canPaste: canEdit,
      pastePgn: edits.pastePgn,
    }),
  ];
  // Narrow windows show one view at a time, chosen here, with a switch per engine.
  const panelsMenu = (): MenuEntries => [
    ...views.map((v) => ({
      label: v.title,
      checked: layout.centre === v.id,
      onClick: () => layout.show(v.id),
    })),
    'separator',
    ...explorers.searchItems,
    'separator',
    ...engineSwitchItems(engines),
  ];

  return (
    <div data-testid="game-page" data-current={currentId ?? ''}>
      <PanelLayout
        layout={layout}
        views={views}
        row={row}
        engineOn={engines.anyOn}
        allInOne={
          active
            ? {
                on: prefs.allInOneView,
                set: (on) => setPrefs({ allInOneView: on }),
                onApplied: () => switchFirstEngineOn(engines),
              }
            : undefined
        }
        onDropped={(view) => {
          if (view === 'engine') switchFirstEngineOn(engines);
          explorers.dropped(view);
        }}
        board={(reserveBelow, onShrunk) => (
          <BoardPanel
            room={row}
            label={label}
            game={game}
            tree={tree}
            current={current}
            fen={fen}
            flipped={flipped}
            onFlip={flip}
            canEdit={canEdit}
            nav={nav}
            drawings={drawings}
            engines={engines}
            onMove={moves.onBoardMove}
            onBoardMenu={(x, y) => actions.current?.openBoardMenu(x, y)}
            reserveBelow={reserveBelow}
            onShrunk={onShrunk}
          />
        )}
        header={
          <>
            {task.task && !mainGameId ? <TaskBar task={task.task} copyError={task.copyError} /> : null}
            <GameActions
              ref={actions}
              game={game}
              nodes={nodes}
              tree={tree}
              current={current ?? null}
              fen={fen}
              orientation={flipped ? 'black' : 'white'}
              canEditTree={canEdit}
              canEditGame={mayEditGame(game)}
              onFlip={flip}
              onIdea={workOnIdea}
              onRestored={() => go(null)}
              patchGame={patchGame}
              refreshGame={refreshGame}
              refreshMoves={refreshMoves}
              engines={engines.available}
              activeEngineIds={engines.activeIds}
              mainGameId={mainGameId}
              modelTaskId={
                task.task && !mainGameId && canSaveToModel(task.task) ? String(task.task.id) : null
              }
            />
            {narrow && (
              <MenuButton label={t('tables.panelsMenu')} items={panelsMenu} testId="game-panels-menu" />
            )}
          </>
        }
      />
      {explorers.picker}
      <MoveOverlays
        gameId={gameId}
        game={game}
        tree={tree}
        menu={menu}
        dialog={dialog}
        setMenu={setMenu}
        setDialog={setDialog}
        moveMenuItems={moveMenuItems}
        edits={edits}
        label={label}
        go={go}
        patchGame={patchGame}
      />
    </div>
  );
}
