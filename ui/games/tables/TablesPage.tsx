// The analysis board (/tables): a free board whose tree lives in the tab until it is saved into a
// collection or downloaded. The query gives the entry position (`fen`), the side (`orientation`)
// and the title; the board is keyed by the entry position so each one opens with its own draft.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { downloadName, type GameRecord, type NodeRecord } from '../../core/chess';
import { useChessCore } from '../../core/chess/useChessCore';
import { useT } from '../../core/i18n';
import { showNotice } from '../../core/notices';
import { usePrefs } from '../../core/PrefsProvider';
import { ConfirmDialog, Dialog } from '../../kit/Dialog';
import { MenuButton, PopupMenu, type MenuEntries, type MenuItem } from '../../kit/Menu';
import { usePageTitle } from '../../kit/pageTitle';
import { isEmptyDrawing, ownDrawings, shownDrawings, type Drawings } from '../../board/drawings';
import { sanOf, typedMove, type BoardMove } from '../../board/legal';
import { ExerciseDialog } from '../../engines/exercise/ExerciseDialog';
import { useSlotManager } from '../../engines/panel/useSlotManager';
import { AnnotationBar } from '../../notation/AnnotationBar';
import { moveListDisplay } from '../../notation/display';
import { ClockDialog, CommentColourMenu, CommentDialog } from '../../notation/editors';
import { sanInText } from '../../notation/format';
import { createSymbolKeys, readSymbols, toggleSymbol } from '../../notation/symbols';
import { MoveList } from '../../notation/MoveList';
import { TimeChart } from '../../notation/TimeChart';
import { timeChartData } from '../../notation/timeChart';
import { childrenOf, indexTree, type Step } from '../../notation/tree';
import { VariantPicker } from '../../notation/VariantPicker';
import { savePgnText } from '../files/saveDownload';
import { BoardPanel } from '../page/BoardPanel';
import { moveLabel, nodePosition, startPosition } from '../page/gameAccess';
import { Failure, Waiting } from '../page/GameStatus';
import { InfoPanel } from '../page/actions/InfoPanel';
import { SendPositionDialog } from '../page/actions/SendPositionDialog';
import { PanelLayout, type ViewEntry } from '../layout/PanelLayout';
import { engineSwitchItems, engineView, switchFirstEngineOn } from '../layout/engineView';
import { useExplorerViews } from '../layout/useExplorerViews';
import { TABLES_LAYOUT, usePanelLayout } from '../layout/usePanelLayout';
import { moveMenuEntries } from '../page/moveMenu';
import { useGameKeys, type Picker } from '../page/useGameKeys';
import {
  annotate,
  editTree,
  loadGame,
  playMove,
  positionOf,
  readTablesParams,
  resetState,
  META_KEYS,
  type MetaKey,
  type TablesState,
  type TreeEdit,
  withLine,
} from './boardState';
import { OpenedGameView } from './OpenedGameView';
import { tabInitials, tabTitle } from './openedGames';
import { usePaste } from './paste';
import { SaveDialog } from './SaveDialog';
import { useOpenedGames } from './useOpenedGames';
import { useNarrow } from '../page/useNarrow';
import { boardPgn, pgnFileBase } from './save';
import { useTablesBoard } from './useTablesBoard';
import '../../board/board.css';
import '../page/game.css';
import './tables.css';
import { BackToTraining } from '../../training/BackToTraining';
import { readKey } from '../../core/storage';
import { boardStateOf } from '../../coaching/class/classRules';
import { LIVE_CLASS_KEY, LiveClassCoach } from '../../coaching/class/LiveClassCoach';

export function TablesPage() {
  const core = useChessCore();
  const [search] = useSearchParams();
  const t = useT();
  const title = (search.get('title') ?? '').trim();
  usePageTitle(title || t('tables.title'));
  if (!core.ready) return core.error ? <Failure message={core.error} /> : <Waiting />;
  const params = readTablesParams(search);
  return <TablesBoard key={params.entryFen} entryFen={params.entryFen} flipped={params.flipped} />;
}

type Overlay =
  | { kind: 'comment' | 'clock'; node: NodeRecord }
  | { kind: 'confirm'; edit: Exclude<TreeEdit, 'promote'>; node: NodeRecord }
  | { kind: 'save' | 'reset' | 'leave' }
  | { kind: 'exercise'; fen: string }
  | { kind: 'send' }
  | null;
type Menu =
  | { kind: 'move'; node: NodeRecord; x: number; y: number }
  | { kind: 'colour'; node: NodeRecord; slot: 'before' | 'after'; x: number; y: number }
  | { kind: 'more' | 'board'; x: number; y: number }
  | null;

const TABLES_VIEWS = ['moves', 'engine', 'ref', 'rep', 'mine', 'col'] as const;

const CONFIRM_TEXTS = {
  delete: ['deleteConfirmTitle', 'deleteConfirm', 'deleteConfirmBtn'],
  trimFrom: ['truncateConfirmTitle', 'truncateConfirm', 'truncateConfirmBtn'],
  trimBefore: ['truncateBeforeConfirmTitle', 'truncateBeforeConfirm', 'truncateBeforeConfirmBtn'],
} as const;

function TablesBoard({ entryFen, flipped: flippedByDefault }: { entryFen: string; flipped: boolean }) {
  const t = useT();
  const navigate = useNavigate();
  const { prefs, setPrefs } = usePrefs();
  const narrow = useNarrow();
  const board = useTablesBoard(entryFen, flippedByDefault);
  const { state, update } = board;
  const tree = useMemo(() => indexTree(state.nodes), [state.nodes]);
  const current = state.currentId ? tree.byId.get(state.currentId) : undefined;
  const fen = current ? nodePosition(current) : positionOf(state);
  const boardPosition = useRef(fen);
  useEffect(() => {
    boardPosition.current = fen;
  });
  const opened = useOpenedGames(useCallback(() => boardPosition.current, []));
  const shownGame = opened.shown;
  const shownTree = useMemo(() => indexTree(shownGame?.nodes ?? []), [shownGame?.nodes]);
  const shownNode = shownGame?.currentId ? shownTree.byId.get(shownGame.currentId) : undefined;
  // The board shows the opened game's position while one is shown.
  const viewFen = shownGame ? (shownNode ? nodePosition(shownNode) : startPosition(shownGame.game)) : fen;
  const engines = useSlotManager(viewFen);
  const [picker, setPicker] = useState<Picker | null>(null);
  // A live class runs beside the board; a reload of the window resumes it.
  const [liveClass, setLiveClass] = useState(() => !!readKey(LIVE_CLASS_KEY, 'session'));
  const classState = useMemo(
    () =>
      boardStateOf({
        title: state.event,
        startFen: state.startFen,
        nodes: state.nodes,
        currentId: state.currentId,
        flipped: state.flipped,
        gameId: state.gameId,
      }),
    [state.event, state.startFen, state.nodes, state.currentId, state.flipped, state.gameId],
  );
  const [overlay, setOverlay] = useState<Overlay>(null);
  const [menu, setMenu] = useState<Menu>(null);
  const [info, setInfo] = useState(false);
  const [chartOpen, setChartOpen] = useState(false);
  const [bubbleClosed, setBubbleClosed] = useState<string | null>(null);
  const row = useRef<HTMLDivElement>(null);
  const layout = usePanelLayout('tables', TABLES_LAYOUT, TABLES_VIEWS);
  const explorers = useExplorerViews(layout);

  // A change the chess core refuses leaves the board as it was and says why; it never breaks the page.
  const change = useCallback(
    (edit: (s: TablesState) => TablesState) =>
      update((s) => {
        try {
          return edit(s);
        } catch (e) {
          const text = e instanceof Error ? e.message : String(e);
          queueMicrotask(() => showNotice({ kind: 'error', id: 'tables-change', text }));
          return s;
        }
      }),
    [update],
  );
  const go = useCallback(
    (id: string | null) => {
      setPicker(null);
      change((s) => ({ ...s, currentId: id }));
    },
    [change, setPicker],
  );
  const step = useCallback(
    (s: Step) => {
      if (!s) return;
      if ('pick' in s) setPicker({ candidates: s.pick, highlighted: 0 });
      else go(s.to);
    },
    [go, setPicker],
  );
  const flip = () => change((s) => ({ ...s, flipped: !s.flipped }));
  const held = useRef(state);
  useEffect(() => {
    held.current = state;
  });
  const paste = usePaste(
    useCallback(() => held.current, []),
    update,
  );
  const label = useCallback(
    (node: NodeRecord) => moveLabel(node, sanInText(node.moveSan, prefs.notation)),
    [prefs.notation],
  );

  const play = (move: BoardMove): boolean => {
    const san = sanOf(fen, move);
    if (!san) return false;
    setPicker(null);
    change((s) => playMove(s, move, san));
    return true;
  };
  const symbol = useCallback(
    (nodeId: string, code: number) =>
      change((s) => {
        const node = s.nodes.find((n) => n.id === nodeId);
        return node ? annotate(s, nodeId, toggleSymbol(readSymbols(node), code)) : s;
      }),
    [change],
  );
  const symbolKeys = useMemo(() => createSymbolKeys(symbol), [symbol]);
  useEffect(() => () => symbolKeys.cancel(), [symbolKeys]);
  // Each drawing edit reads the node's drawings from the latest state: two gestures in a row never
  // work from the same stale copy (the second would drop the first).
  const drawings = useMemo(() => {
    const shown = shownDrawings(ownDrawings(current?.boardAnnotations), current?.cbAnnotations);
    return {
      arrows: shown.arrows,
      squares: shown.squares,
      change: (edit: (d: Drawings) => Drawings) =>
        change((s) => {
          const node = s.nodes.find((n) => n.id === s.currentId);
          if (!node) return s;
          const next = edit(ownDrawings(node.boardAnnotations));
          return annotate(s, node.id, {
            boardAnnotations: isEmptyDrawing(next) ? null : { arrows: next.arrows, squares: next.squares },
          });
        }),
    };
  }, [current, change]);
  const nav = { currentId: state.currentId, picker, setPicker, go, step };
  const hasMoves = state.nodes.length > 0;
  const leave = () => (hasMoves ? setOverlay({ kind: 'leave' }) : navigate('/'));

  useGameKeys(!board.earlier && overlay === null && !shownGame, {
    tree,
    currentId: state.currentId,
    picker,
    canEdit: true,
    menuOpen: menu !== null,
    step,
    go,
    setPicker: (f) => setPicker(f),
    flip,
    editComment: () => current && setOverlay({ kind: 'comment', node: current }),
    toggleThreat: engines.toggleThreat,
    leave,
    symbolKey: (nodeId, key) => symbolKeys.press(nodeId, key),
    symbol,
    // Pasted text joins the board's tree while its move list is in the centre.
    pastePgn: layout.centre === 'moves' ? paste.paste : undefined,
  });

  const downloadPgn = () =>
    void savePgnText(boardPgn(state), downloadName(pgnFileBase(state), 'analisi-vesklar')).catch(
      (e: unknown) => showNotice({ kind: 'error', text: e instanceof Error ? e.message : String(e) }),
    );
  const runEdit = (edit: TreeEdit, node: NodeRecord) => change((s) => editTree(s, edit, node.id));
  const moreItems: MenuItem[] = [
    {
      label: t('tables.save.title'),
      onClick: () => setOverlay({ kind: 'save' }),
      disabled: !hasMoves,
      testId: 'tables-save',
    },
    ...explorers.searchItems,
    { label: t('game.downloadPgn'), onClick: downloadPgn, disabled: !hasMoves, testId: 'tables-download' },
    { label: t('liveClass.open'), onClick: () => setLiveClass(true), testId: 'tables-live-class' },
    {
      label: t('tables.reset'),
      onClick: () => (hasMoves ? setOverlay({ kind: 'reset' }) : board.clear(resetState(state))),
      testId: 'tables-reset',
    },
  ];
  const boardItems: MenuItem[] = [
    { label: t('game.menu.flip'), onClick: flip },
    { label: t('game.sendPos.title'), onClick: () => setOverlay({ kind: 'send' }), testId: 'tables-send' },
    {
      label: t('game.exercise.title'),
      onClick: () => setOverlay({ kind: 'exercise', fen: viewFen }),
      testId: 'tables-exercise',
    },
  ];
  const moveItems = (node: NodeRecord): MenuItem[] =>
    moveMenuEntries(node, { live: false, exercisable: true, ideasScreen: false }, t)
      .filter((entry) => entry.action !== 'replace')
      .map((entry) => ({
        ...entry,
        onClick: () => {
          switch (entry.action) {
            case 'comment':
            case 'clock':
              return setOverlay({ kind: entry.action, node });
            case 'promote':
              return runEdit('promote', node);
            case 'truncate':
              return setOverlay({ kind: 'confirm', edit: 'trimFrom', node });
            case 'truncateBefore':
              return setOverlay({ kind: 'confirm', edit: 'trimBefore', node });
            case 'delete':
              return setOverlay({ kind: 'confirm', edit: 'delete', node });
            case 'exercise':
              return setOverlay({ kind: 'exercise', fen: nodePosition(node) });
          }
        },
      }));

  const game = {
    id: '',
    white: state.white,
    black: state.black,
    event: state.event,
    ...state.meta,
  } as GameRecord;
  const bubble = current && !picker && !shownGame && bubbleClosed !== current.id ? bubbleOf(current) : null;
  const chartAvailable = timeChartData(tree) !== null;

  const openShownPage = () => {
    if (!shownGame) return;
    navigate(`/games/${shownGame.id}?fen=${encodeURIComponent(viewFen)}`);
  };
  const refuseOpenedMove = () =>
    showNotice({
      kind: 'info',
      id: 'opened-game-move',
      text: t('tables.opened.noMoves'),
      actions: [{ label: t('tables.opened.edit'), run: openShownPage }],
    });
  const tabs = opened.list.map((g) => (
    <span key={g.id} className="vk-opened-tab">
      <button
        type="button"
        className="vk-view-button"
        aria-pressed={shownGame?.id === g.id}
        title={tabTitle(g.game)}
        onClick={() => opened.show(g.id)}
        data-testid="opened-tab"
      >
        {tabInitials(g.game)}
      </button>
      <button
        type="button"
        className="vk-opened-tab-close"
        aria-label={t('tables.opened.close')}
        onClick={() => opened.close(g.id)}
      >
        ×
      </button>
    </span>
  ));

  // Narrow windows show one view at a time: this menu holds the views, the opened games, the game
  // info and a switch per engine.
  const panelsMenu = (): MenuEntries => [
    { label: t('tables.save.title'), onClick: () => setOverlay({ kind: 'save' }), disabled: !hasMoves },
    'separator',
    ...(['moves', 'ref', 'rep', 'mine'] as const).map((id) => ({
      label: t(`layout.view.${id}`),
      checked: layout.centre === id && !shownGame,
      onClick: () => {
        opened.show(null);
        layout.show(id);
      },
    })),
    ...opened.list.map((g) => ({
      label: tabTitle(g.game),
      checked: shownGame?.id === g.id,
      onClick: () => opened.show(g.id),
    })),
    ...explorers.searchItems,
    'separator',
    { label: t('tables.info'), checked: info, onClick: () => setInfo((v) => !v) },
    ...engineSwitchItems(engines),
  ];

  const views: ViewEntry[] = [
    {
      id: 'moves',
      title: t('layout.view.moves'),
      render: () =>
        shownGame ? (
          <OpenedGameView opened={opened} onOpenPage={openShownPage} />
        ) : (
          <>
            <div className="vk-notation-box" tabIndex={0}>
              <MoveList
                tree={tree}
                currentId={state.currentId}
                {...moveListDisplay(prefs)}
                result={(state.meta.result as string | undefined) ?? null}
                onSelect={(node) => go(node.id)}
                onMoveContextMenu={(node, x, y) => setMenu({ kind: 'move', node, x, y })}
                onMoveDoubleClick={(node) => setOverlay({ kind: 'comment', node })}
                onCommentContextMenu={(node, slot, x, y) => setMenu({ kind: 'colour', node, slot, x, y })}
                onClockContextMenu={(node) => setOverlay({ kind: 'clock', node })}
                onClockClick={chartAvailable ? () => setChartOpen(true) : undefined}
              />
              {picker && (
                <VariantPicker
                  picker={picker}
                  setPicker={setPicker}
                  prefs={prefs}
                  onPick={(node) => go(node.id)}
                />
              )}
              {!hasMoves && <p className="vk-hint">{t('tables.empty')}</p>}
            </div>
            {current && (
              <AnnotationBar
                node={current}
                onSymbol={(code) => symbol(current.id, code)}
                onOtherSymbol={(code) => change((s) => annotate(s, current.id, { nag3: code }))}
                onComment={() => setOverlay({ kind: 'comment', node: current })}
                onPromote={() => runEdit('promote', current)}
                onTrimAfter={() => setOverlay({ kind: 'confirm', edit: 'trimFrom', node: current })}
                onTrimBefore={() => setOverlay({ kind: 'confirm', edit: 'trimBefore', node: current })}
                onDelete={() => setOverlay({ kind: 'confirm', edit: 'delete', node: current })}
              />
            )}
          </>
        ),
    },
    engineView(t('layout.view.engine'), engines, !engines.threatOn, paste.paste),
    ...explorers.entries({
      fen,
      mainSan: childrenOf(tree, state.currentId).find((c) => c.isMainLine)?.moveSan,
      onPlay: (san) => {
        const move = typedMove(fen, san);
        if (move) play(move);
      },
      onOpenGame: (gameId) => opened.open(gameId),
      canPaste: true,
      pastePgn: paste.paste,
    }),
  ];

  return (
    <div
      className="vk-tables"
      data-testid="tables-page"
      data-current={state.currentId ?? ''}
      data-flipped={state.flipped ? 'true' : 'false'}
    >
      <BackToTraining />
      {liveClass && (
        <LiveClassCoach
          state={classState}
          onEnd={() => setLiveClass(false)}
          onLoadGame={(game) => change((s) => loadGame(s, game))}
          onBringLine={(start, moves) => {
            if (!withLine(held.current, start, moves)) return false;
            change((s) => withLine(s, start, moves) ?? s);
            return true;
          }}
        />
      )}
      <PanelLayout
        layout={layout}
        views={views}
        row={row}
        engineOn={engines.anyOn}
        extraButtons={tabs}
        allInOne={{
          on: prefs.allInOneView,
          set: (on) => setPrefs({ allInOneView: on }),
          onApplied: () => switchFirstEngineOn(engines),
        }}
        onDropped={(view) => {
          if (view === 'engine') switchFirstEngineOn(engines);
          explorers.dropped(view);
        }}
        board={(reserveBelow, onShrunk) => (
          <div className="vk-tables-board">
            {shownGame ? (
              <BoardPanel
                room={row}
                label={label}
                game={shownGame.game}
                tree={shownTree}
                current={shownNode}
                fen={viewFen}
                flipped={state.flipped}
                onFlip={flip}
                canEdit
                nav={{
                  currentId: shownGame.currentId,
                  picker: opened.picker,
                  setPicker: opened.setPicker,
                  go: opened.go,
                  step: opened.step,
                }}
                drawings={{
                  ...shownDrawings(ownDrawings(shownNode?.boardAnnotations), shownNode?.cbAnnotations),
                  change: () => {},
                }}
                engines={engines}
                onMove={() => {
                  refuseOpenedMove();
                  return Promise.resolve(false);
                }}
                onBoardMenu={(x, y) => setMenu({ kind: 'board', x, y })}
                reserveBelow={reserveBelow}
                onShrunk={onShrunk}
              />
            ) : (
              <BoardPanel
                room={row}
                label={label}
                game={game}
                tree={tree}
                current={current}
                fen={fen}
                flipped={state.flipped}
                onFlip={flip}
                canEdit
                nav={nav}
                drawings={drawings}
                engines={engines}
                onMove={(move) => Promise.resolve(play(move))}
                onBoardMenu={(x, y) => setMenu({ kind: 'board', x, y })}
                reserveBelow={reserveBelow}
                onShrunk={onShrunk}
              />
            )}
            {bubble && (
              <div className="vk-comment-bubble" data-testid="tables-bubble" data-slot={bubble.slot}>
                <span className="vk-muted">
                  {t(bubble.slot === 'before' ? 'tables.bubble.before' : 'tables.bubble.after')}
                </span>
                <p>{bubble.text}</p>
                <button
                  type="button"
                  aria-label={t('common.close')}
                  onClick={() => setBubbleClosed(current?.id ?? null)}
                >
                  ×
                </button>
              </div>
            )}
          </div>
        )}
        header={
          <>
            <header className="vk-game-header">
              <span className="vk-tables-players">
                {state.white || '?'} – {state.black || '?'}
              </span>
              <button
                type="button"
                aria-pressed={info}
                onClick={() => setInfo((v) => !v)}
                data-testid="info-button"
              >
                i
              </button>
              <button
                type="button"
                onClick={(e) => {
                  const r = e.currentTarget.getBoundingClientRect();
                  setMenu({ kind: 'more', x: r.left - 180, y: r.bottom + 4 });
                }}
                data-testid="more-actions"
              >
                {t('game.more')}
              </button>
              {narrow && (
                <MenuButton label={t('tables.panelsMenu')} items={panelsMenu} testId="tables-panels-menu" />
              )}
            </header>
            {info && (
              <InfoPanel
                game={game}
                canEdit
                save={(key, value) =>
                  change((s) =>
                    key === 'white' || key === 'black' || key === 'event'
                      ? { ...s, [key]: value === null || value === undefined ? '' : String(value) }
                      : (META_KEYS as readonly string[]).includes(key)
                        ? { ...s, meta: { ...s.meta, [key as MetaKey]: value as string | number | null } }
                        : s,
                  )
                }
              />
            )}
          </>
        }
      />

      {menu?.kind === 'move' && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          title={label(menu.node)}
          items={moveItems(menu.node)}
          onClose={() => setMenu(null)}
          testId="move-menu"
        />
      )}
      {(menu?.kind === 'more' || menu?.kind === 'board') && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          items={menu.kind === 'more' ? moreItems : boardItems}
          onClose={() => setMenu(null)}
          testId={menu.kind === 'more' ? 'more-menu' : 'board-menu'}
        />
      )}
      {menu?.kind === 'colour' && (
        <CommentColourMenu
          x={menu.x}
          y={menu.y}
          current={menu.node.boardAnnotations?.commentColors?.[menu.slot]}
          onClose={() => setMenu(null)}
          onPick={(colour) =>
            change((s) => annotate(s, menu.node.id, { commentColors: { [menu.slot]: colour } }))
          }
        />
      )}
      {overlay?.kind === 'comment' && (
        <CommentDialog
          node={overlay.node}
          label={label(overlay.node)}
          onClose={() => setOverlay(null)}
          onSave={async (fields) => {
            change((s) => annotate(s, overlay.node.id, fields));
            setBubbleClosed(null);
          }}
        />
      )}
      {overlay?.kind === 'clock' && (
        <ClockDialog
          key={overlay.node.id}
          node={overlay.node}
          label={label(overlay.node)}
          next={tree.children.get(overlay.node.id)?.[0]}
          onClose={() => setOverlay(null)}
          onSave={async (clk) => change((s) => annotate(s, overlay.node.id, { clk }))}
          onNext={(next) => {
            go(next.id);
            setOverlay({ kind: 'clock', node: next });
          }}
        />
      )}
      {overlay?.kind === 'confirm' && (
        <ConfirmDialog
          title={t(`game.annotation.${CONFIRM_TEXTS[overlay.edit][0]}`)}
          text={t(`game.annotation.${CONFIRM_TEXTS[overlay.edit][1]}`, { move: label(overlay.node) })}
          action={t(`game.annotation.${CONFIRM_TEXTS[overlay.edit][2]}`)}
          danger
          onClose={() => setOverlay(null)}
          onConfirm={() => {
            setOverlay(null);
            runEdit(overlay.edit, overlay.node);
          }}
        />
      )}
      {overlay?.kind === 'reset' && (
        <ConfirmDialog
          title={t('tables.reset')}
          text={t('tables.resetConfirm')}
          action={t('tables.reset')}
          danger
          onClose={() => setOverlay(null)}
          onConfirm={() => {
            setOverlay(null);
            setPicker(null);
            board.clear(resetState(state));
          }}
        />
      )}
      {overlay?.kind === 'leave' && (
        <ConfirmDialog
          title={t('tables.title')}
          text={t('tables.leaveConfirm')}
          action={t('tables.leave')}
          onClose={() => setOverlay(null)}
          onConfirm={() => navigate('/')}
        />
      )}
      {overlay?.kind === 'save' && (
        <SaveDialog
          board={state}
          onClose={() => setOverlay(null)}
          onDownload={downloadPgn}
          onSaved={(gameId) => {
            board.finish();
            navigate(`/games/${gameId}?fen=${encodeURIComponent(fen)}`);
          }}
        />
      )}
      {overlay?.kind === 'send' && (
        <SendPositionDialog game={null} current={null} fen={viewFen} onClose={() => setOverlay(null)} />
      )}
      {overlay?.kind === 'exercise' && (
        <ExerciseDialog
          gameId={null}
          nodeId={null}
          fen={overlay.fen}
          engines={engines.available}
          activeEngineIds={engines.activeIds}
          canCreateCollection
          onClose={() => setOverlay(null)}
        />
      )}
      {board.earlier && (
        <EarlierDraft
          onKeep={() => {
            const earlier = board.earlier!.entryFen;
            const query = new URLSearchParams();
            if (earlier !== readTablesParams(new URLSearchParams()).entryFen) query.set('fen', earlier);
            navigate(`/tables${query.size ? `?${query.toString()}` : ''}`, { replace: true });
          }}
          onDrop={board.dropEarlier}
        />
      )}
      {explorers.picker}
      {chartOpen && (
        <TimeChart
          tree={tree}
          notation={prefs.notation}
          onPick={(node) => go(node.id)}
          onClose={() => setChartOpen(false)}
        />
      )}
    </div>
  );
}

function bubbleOf(node: NodeRecord): { slot: 'before' | 'after'; text: string } | null {
  if (node.commentBefore?.trim()) return { slot: 'before', text: node.commentBefore };
  if (node.commentAfter?.trim()) return { slot: 'after', text: node.commentAfter };
  return null;
}

// The question when the tab's draft holds analysis of another entry position.
function EarlierDraft({ onKeep, onDrop }: { onKeep: () => void; onDrop: () => void }) {
  const t = useT();
  return (
    <Dialog
      title={t('tables.earlier.title')}
      testId="tables-earlier"
      actions={
        <button type="button" onClick={onDrop} data-testid="tables-earlier-drop">
          {t('tables.earlier.drop')}
        </button>
      }
      confirm={{ label: t('tables.earlier.keep'), action: onKeep, testId: 'tables-earlier-keep' }}
    >
      <p>{t('tables.earlier.text')}</p>
    </Dialog>
  );
}
