// One game on the board with its move list: moving through it and editing its tree (useGameEditor:
// one request per edit, the cached list brought up to date from the answer), the current move kept.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { gamesApi } from '../../core/api/index';
import { screenExists } from '../../shell/nav';
import { ApiError } from '../../core/apiError';
import type { NodeRecord } from '../../core/chess';
import { useChessCore } from '../../core/chess/useChessCore';
import { useT } from '../../core/i18n';
import { showNotice } from '../../core/notices';
import { usePrefs } from '../../core/PrefsProvider';
import { useQuery } from '@tanstack/react-query';
import { ArrowOverlay } from '../../engines/panel/ArrowOverlay';
import { CompactStrip } from '../../engines/panel/CompactStrip';
import { useSlotManager } from '../../engines/panel/useSlotManager';
import { Board } from '../../board/Board';
import { sanOf, type BoardMove } from '../../board/legal';
import { sanInText } from '../../notation/format';
import { leaveTarget } from '../../notation/keyboard';
import { moveListDisplay } from '../../notation/display';
import { MoveList } from '../../notation/MoveList';
import { createSymbolKeys, readSymbols, toggleSymbol } from '../../notation/symbols';
import { TimeChart } from '../../notation/TimeChart';
import { endOfLine, nextMove, pathTo, previousMove, type Step } from '../../notation/tree';
import { VariantPicker } from '../../notation/VariantPicker';
import { timeChartData } from '../../notation/timeChart';
import { AnnotationBar } from '../../notation/AnnotationBar';
import { ConfirmDialog } from '../../kit/Dialog';
import { PopupMenu } from '../../kit/Menu';
import {
  createDrawingSaver,
  cycleSquare,
  isEmptyDrawing,
  ownDrawings,
  shownDrawings,
  toggleArrow,
  type Drawings,
} from '../../board/drawings';
import { ClockDialog, CommentColourMenu, CommentDialog, StartCommentDialog } from '../../notation/editors';
import { EnginePlace } from './EnginePlace';
import { GameActions, type ActionsHandle } from './actions/GameActions';
import { isPrefixedId, mayEditGame, mayEditTree, moveLabel, positionOf } from './gameAccess';
import { decidePlay } from './playMove';
import { SidePlace } from './SidePlaces';
import { useGame, useGameRequests } from './useGame';
import { useGameEditor } from './useGameEditor';
import { useGameKeys, type Picker } from './useGameKeys';
import { moveMenuEntries, type MoveAction } from './moveMenu';
import { moveTagsRead } from '../../core/queries';

type Dialog =
  | { kind: 'comment'; node: NodeRecord }
  | { kind: 'startComment' }
  | { kind: 'clock'; node: NodeRecord }
  | { kind: 'confirm'; action: 'delete' | 'truncate' | 'truncateBefore'; node: NodeRecord }
  | null;
type Menu =
  | { kind: 'move'; node: NodeRecord; x: number; y: number }
  | { kind: 'colour'; node: NodeRecord; slot: 'before' | 'after'; x: number; y: number }
  | null;

/** Narrow layouts show the engines as a strip under the board. */
function useNarrow(): boolean {
  const query = '(max-width: 1023.98px)';
  const [narrow, setNarrow] = useState(
    () => typeof window !== 'undefined' && window.matchMedia(query).matches,
  );
  useEffect(() => {
    const list = window.matchMedia(query);
    const changed = () => setNarrow(list.matches);
    list.addEventListener('change', changed);
    return () => list.removeEventListener('change', changed);
  }, []);
  return narrow;
}

export interface GameViewProps {
  gameId: string;
  /** Jump to the node whose position this is, once the list is read (first four FEN fields). */
  jumpToFen?: string | null;
  /** Only the shown tab takes the keyboard and pasted PGN. */
  active?: boolean;
  onOpenGame?: (gameId: string, fen?: string | null) => void;
  /** The game the page was opened on, when this one was opened beside it. */
  mainGameId?: string;
}

function Waiting() {
  return (
    <div className="vk-center" role="status">
      <div className="vk-spinner" aria-hidden="true" />
    </div>
  );
}

function Failure({ message }: { message: string }) {
  return (
    <section className="vk-page">
      <p className="vk-error" role="alert">
        {message}
      </p>
    </section>
  );
}

// The game is read while the chess core loads: the board, the engines and the editing rules need it.
export function GameView(props: GameViewProps) {
  const core = useChessCore();
  useGameRequests(props.gameId);
  if (core.ready) return <GameScreen {...props} />;
  return core.error ? <Failure message={core.error} /> : <Waiting />;
}

function GameScreen({ gameId, jumpToFen, active = true, mainGameId }: GameViewProps) {
  const t = useT();
  const navigate = useNavigate();
  const [search] = useSearchParams();
  const { prefs } = usePrefs();
  const { game, gameError, nodes, tree, loading, refreshMoves, refreshGame, patchGame } = useGame(gameId);
  const editor = useGameEditor(gameId);
  const [currentId, setCurrentId] = useState<string | null>(null);
  const [flipped, setFlipped] = useState(false);
  const [replacingId, setReplacingId] = useState<string | null>(null);
  const [repeatAsVariation, setRepeatAsVariation] = useState(false);
  const [picker, setPicker] = useState<Picker | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [menu, setMenu] = useState<Menu>(null);
  const [drawn, setDrawn] = useState<{ nodeId: string; drawings: Drawings } | null>(null);
  const [chartOpen, setChartOpen] = useState(false);
  const narrow = useNarrow();
  const merging = useRef(false);
  const addPending = useRef(false);
  const replacePending = useRef(false);
  const actions = useRef<ActionsHandle>(null);

  const canEdit = mayEditTree(game);
  const current = currentId ? tree.byId.get(currentId) : undefined;
  const fen = positionOf(game, current);
  const engines = useSlotManager(fen);
  const replacing = replacingId ? (tree.byId.get(replacingId) ?? null) : null;
  const label = useCallback(
    (node: NodeRecord) => moveLabel(node, sanInText(node.moveSan, prefs.notation)),
    [prefs.notation],
  );

  // A position to jump to (tab opened from a panel, or the `fen` query): the main-line node with
  // that position, else the earliest by ply. Decided once, when the list is first read.
  const [jumped, setJumped] = useState(false);
  const wanted = jumpToFen ?? search.get('fen');
  if (!jumped && nodes.length > 0) {
    setJumped(true);
    if (wanted) {
      const key = (f: string) => f.trim().split(/\s+/).slice(0, 3).join(' ');
      const hits = nodes.filter((n) => key(n.fen) === key(wanted));
      const ply = (n: NodeRecord) => n.moveNumber * 2 + (n.isWhiteMove ? 0 : 1);
      const best = hits.find((n) => n.isMainLine) ?? [...hits].sort((x, y) => ply(x) - ply(y))[0];
      if (best) setCurrentId(best.id);
    }
  }
  // A current node that the list no longer has (deleted elsewhere) falls back to the start.
  if (currentId && !loading && nodes.length > 0 && !tree.byId.has(currentId)) setCurrentId(null);

  const go = useCallback((id: string | null) => {
    setPicker(null);
    setCurrentId(id);
  }, []);

  // Replace mode ends as soon as the position is no longer the replaced move's parent.
  useEffect(() => {
    if (replacing && (replacing.parentId ?? null) !== currentId && !replacePending.current)
      setReplacingId(null);
  }, [replacing, currentId]);

  // --- drawings -------------------------------------------------------------------------------------
  const saver = useMemo(
    () =>
      createDrawingSaver((nodeId, drawings) => {
        editor
          .annotate(nodeId, {
            boardAnnotations: isEmptyDrawing(drawings)
              ? null
              : { arrows: drawings.arrows, squares: drawings.squares },
          })
          .catch(() => {});
      }),
    [editor],
  );
  useEffect(() => saver.nodeShown(currentId), [saver, currentId]);
  useEffect(() => () => saver.flush(), [saver]);
  // The board's drawings change only with the node or its drawings, so a key press does not redraw
  // them.
  const board = useMemo(() => {
    const shownNode = currentId ? tree.byId.get(currentId) : undefined;
    const own =
      drawn && drawn.nodeId === currentId ? drawn.drawings : ownDrawings(shownNode?.boardAnnotations);
    const shown = shownDrawings(own, shownNode?.cbAnnotations);
    return { own, arrows: shown.arrows, squares: shown.squares };
  }, [drawn, currentId, tree]);
  const ownShown = board.own;
  const changeDrawing = (change: (d: Drawings) => Drawings) => {
    if (!canEdit || !current) return;
    const next = change(ownShown);
    setDrawn({ nodeId: current.id, drawings: next });
    saver.changed(current.id, next);
  };

  // --- edits ------------------------------------------------------------------------------------------
  const applySymbol = useCallback(
    (nodeId: string, code: number) => {
      const node = tree.byId.get(nodeId);
      if (!node || !canEdit) return;
      // A refused save reads the list again.
      editor.annotate(nodeId, toggleSymbol(readSymbols(node), code)).catch(() => {});
    },
    [tree, canEdit, editor],
  );
  const symbolKeys = useMemo(() => createSymbolKeys(applySymbol), [applySymbol]);
  useEffect(() => () => symbolKeys.cancel(), [symbolKeys]);

  const setOtherSymbol = (node: NodeRecord, code: number | null) =>
    editor.annotate(node.id, { nag3: code }).catch(() => {});
  const setClock = async (node: NodeRecord, clk: number | null) => {
    await editor.annotate(node.id, { clk });
  };

  const onBoardMove = async (move: BoardMove): Promise<boolean> => {
    const san = sanOf(fen, move);
    if (!san) return false;
    const decision = decidePlay(
      {
        tree,
        currentId,
        canEdit,
        repeatAsVariation,
        replacing,
        addPending: addPending.current,
        replacePending: replacePending.current,
      },
      { ...move, san },
    );
    if (decision.kind === 'refuse') return false;
    if (decision.kind === 'select') {
      if (decision.leaveReplace) setReplacingId(null);
      go(decision.nodeId);
      return true;
    }
    const squares = {
      from: move.from,
      to: move.to,
      ...(move.promotion ? { promotion: move.promotion } : {}),
    };
    if (decision.kind === 'add') {
      addPending.current = true;
      try {
        const node = await editor.addMove({
          parentId: decision.parentId,
          ...squares,
          duplicate: decision.duplicate,
        });
        go(node.id);
        return true;
      } catch {
        return false;
      } finally {
        addPending.current = false;
      }
    }
    replacePending.current = true;
    try {
      const answer = await editor.replaceMove(decision.nodeId, squares);
      setReplacingId(null);
      go(decision.nodeId);
      if ((answer.removed ?? 0) > 0)
        showNotice({
          kind: 'info',
          text: t('game.annotation.replaceRemoved', { count: answer.removed }),
          id: 'replace-removed',
          durationMs: 6000,
        });
      return true;
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      const code = e instanceof ApiError ? (e.code ?? '') : '';
      showNotice({
        kind: 'error',
        text: /sibling_exists|variant/.test(message + code)
          ? t('game.annotation.replaceSiblingExists')
          : message,
      });
      return false;
    } finally {
      replacePending.current = false;
    }
  };

  const promote = async (node: NodeRecord) => {
    const answer = await editor.promote(node.id).catch(() => null);
    if (answer?.alreadyMain) showNotice({ kind: 'info', text: t('game.annotation.promoteAlreadyMain') });
  };

  const runConfirmed = async (action: 'delete' | 'truncate' | 'truncateBefore', node: NodeRecord) => {
    setDialog(null);
    try {
      if (action === 'delete') {
        const answer = await editor.deleteNode(node.id);
        go(answer?.parentId ?? node.parentId ?? null);
      } else if (action === 'truncate') await editor.truncate(node.id);
      else await editor.truncateBefore(node.id);
    } catch {
      /* the editor reads the list again */
    }
  };

  const mergePgn = useCallback(
    async (pgn: string) => {
      if (merging.current) return;
      merging.current = true;
      const id = showNotice({ kind: 'loading', text: t('game.merging') });
      try {
        const answer = await editor.mergePgn(pgn, currentId);
        showNotice({
          id,
          kind: 'success',
          text: answer.adoptedHeaders
            ? t('game.mergeOkAdopted', { created: answer.created })
            : t('game.mergeOk', { created: answer.created, updated: answer.updated }),
        });
      } catch (e) {
        showNotice({ id, kind: 'error', text: e instanceof Error ? e.message : String(e) });
      } finally {
        merging.current = false;
      }
    },
    [editor, currentId, t],
  );

  const toggleTag = (node: NodeRecord, tag: { id: string; name: string; color: string }, has: boolean) =>
    editor.setTag(node.id, tag, !has).catch(() => {});

  const openExercise = useCallback((node: NodeRecord) => actions.current?.openExercise(node), []);

  const workOnIdea = (node: NodeRecord) => {
    const uci = pathTo(tree, node.id, 2000).map((n) => n.moveUci);
    const q = new URLSearchParams();
    if (game?.startingFen) q.set('fen', game.startingFen);
    q.set('moves', uci.join(','));
    navigate(`/ideas?${q.toString()}`);
  };

  // --- keyboard and paste ------------------------------------------------------------------------------
  const step = useCallback(
    (s: Step) => {
      if (!s) return;
      if ('pick' in s) setPicker({ candidates: s.pick, highlighted: 0 });
      else go(s.to);
    },
    [go],
  );
  useGameKeys(active, {
    tree,
    currentId,
    picker,
    canEdit,
    menuOpen: menu !== null,
    step,
    go,
    setPicker,
    flip: () => setFlipped((f) => !f),
    editComment: () => setDialog(current ? { kind: 'comment', node: current } : { kind: 'startComment' }),
    toggleThreat: engines.toggleThreat,
    leave: () => navigate(leaveTarget(search.get('return'), game?.databaseId as string | undefined)),
    symbolKey: (nodeId, key) => symbolKeys.press(nodeId, key),
    symbol: applySymbol,
    pastePgn: (pgn) => {
      if (!merging.current) void mergePgn(pgn);
    },
  });

  const tags = useQuery({
    ...moveTagsRead,
    enabled: canEdit,
  });
  const chartAvailable = useMemo(() => timeChartData(tree) !== null, [tree]);

  if (gameError)
    return <Failure message={gameError instanceof Error ? gameError.message : String(gameError)} />;
  if (loading || !game) return <Waiting />;

  const orientation = flipped ? 'black' : 'white';
  const lastMove = current?.moveUci
    ? ([current.moveUci.slice(0, 2), current.moveUci.slice(2, 4)] as [string, string])
    : null;
  const symbols = current ? readSymbols(current) : null;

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
        return void promote(node);
      case 'replace':
        setReplacingId(node.id);
        return go(node.parentId ?? null);
      case 'idea':
        return workOnIdea(node);
      case 'exercise':
        return openExercise(node);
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

  const tagColumn = (node: NodeRecord) => {
    const mine = tags.data ?? [];
    const has = new Set((node.tags as { id: string }[]).map((tag) => String(tag.id)));
    return (
      <ul className="vk-popup-tags" data-testid="menu-tags">
        {mine.length === 0 && <li className="vk-hint">{t('game.tags.noneHint')}</li>}
        {mine.map((tag) => (
          <li key={tag.id}>
            <button
              type="button"
              role="menuitemcheckbox"
              aria-checked={has.has(String(tag.id))}
              onClick={() => void toggleTag(node, { ...tag, id: String(tag.id) }, has.has(String(tag.id)))}
            >
              <span className="vk-check-mark">{has.has(String(tag.id)) ? '✓' : ''}</span>
              <span className="vk-dot" style={{ background: tag.color }} /> {tag.name}
            </button>
          </li>
        ))}
      </ul>
    );
  };

  const confirmTexts = {
    delete: [
      'game.annotation.deleteConfirmTitle',
      'game.annotation.deleteConfirm',
      'game.annotation.deleteConfirmBtn',
    ],
    truncate: [
      'game.annotation.truncateConfirmTitle',
      'game.annotation.truncateConfirm',
      'game.annotation.truncateConfirmBtn',
    ],
    truncateBefore: [
      'game.annotation.truncateBeforeConfirmTitle',
      'game.annotation.truncateBeforeConfirm',
      'game.annotation.truncateBeforeConfirmBtn',
    ],
  } as const;

  return (
    <div className="vk-game" data-testid="game-page" data-current={currentId ?? ''}>
      <div className="vk-game-board">
        <div className="vk-player vk-player-top">{flipped ? game.white : game.black}</div>
        <div className="vk-board-frame">
          <Board
            fen={fen}
            orientation={orientation}
            canMove={canEdit}
            lastMove={lastMove}
            boardTheme={prefs.boardTheme}
            pieceSet={prefs.pieceSet}
            arrows={board.arrows}
            squares={board.squares}
            glyphs={
              prefs.showBoardGlyphs && current && symbols && (symbols.quality || symbols.evaluation)
                ? { square: current.moveUci.slice(2, 4), ...symbols }
                : null
            }
            onMove={onBoardMove}
            onSquareRightClick={(sq) => changeDrawing((d) => cycleSquare(d, sq))}
            onArrowDrawn={(from, to) => changeDrawing((d) => toggleArrow(d, from, to))}
            onBoardMenu={(x, y) => actions.current?.openBoardMenu(x, y)}
            onSwipe={(dir) =>
              step(dir === 'next' ? nextMove(tree, currentId) : previousMove(tree, currentId))
            }
          />
          <ArrowOverlay arrows={engines.arrows} orientation={orientation} />
        </div>
        <div className="vk-player vk-player-bottom">{flipped ? game.black : game.white}</div>
        {narrow && <CompactStrip manager={engines} flipped={flipped} />}
        <div className="vk-board-nav">
          <button type="button" title={t('game.nav.start')} onClick={() => go(null)} data-testid="nav-start">
            ⏮
          </button>
          <button
            type="button"
            title={t('game.nav.previous')}
            onClick={() => step(previousMove(tree, currentId))}
            data-testid="nav-previous"
          >
            ◀
          </button>
          <button
            type="button"
            title={t('game.nav.next')}
            onClick={() => step(nextMove(tree, currentId))}
            data-testid="nav-next"
          >
            ▶
          </button>
          <button
            type="button"
            title={t('game.nav.end')}
            onClick={() => step(endOfLine(tree, currentId))}
            data-testid="nav-end"
          >
            ⏭
          </button>
          <button
            type="button"
            title={t('game.menu.flip')}
            onClick={() => setFlipped((f) => !f)}
            data-testid="nav-flip"
          >
            ⇅
          </button>
        </div>
      </div>
      <div className="vk-game-side">
        <GameActions
          ref={actions}
          game={game}
          nodes={nodes}
          tree={tree}
          current={current ?? null}
          fen={fen}
          orientation={orientation}
          canEditTree={canEdit}
          canEditGame={mayEditGame(game)}
          onFlip={() => setFlipped((f) => !f)}
          onIdea={workOnIdea}
          onRestored={() => go(null)}
          patchGame={patchGame}
          refreshGame={refreshGame}
          refreshMoves={refreshMoves}
          engines={engines.available}
          activeEngineIds={engines.activeIds}
          mainGameId={mainGameId}
        />
        {replacing && (
          <div className="vk-banner" data-testid="replace-banner">
            <span>{t('game.annotation.replaceBanner', { move: label(replacing) })}</span>
            <button
              type="button"
              onClick={() => {
                setReplacingId(null);
                go(replacing.id);
              }}
            >
              {t('common.cancel')}
            </button>
          </div>
        )}
        <div className="vk-notation-box">
          <MoveList
            tree={tree}
            currentId={currentId}
            startingComment={game.startingComment}
            {...moveListDisplay(prefs)}
            result={game.result}
            narrow={typeof window !== 'undefined' && window.innerWidth < 1024}
            onSelect={(node) => go(node.id)}
            onMoveContextMenu={canEdit ? (node, x, y) => setMenu({ kind: 'move', node, x, y }) : undefined}
            onMoveDoubleClick={canEdit ? (node) => setDialog({ kind: 'comment', node }) : undefined}
            onCommentContextMenu={
              canEdit ? (node, slot, x, y) => setMenu({ kind: 'colour', node, slot, x, y }) : undefined
            }
            onClockContextMenu={canEdit ? (node) => setDialog({ kind: 'clock', node }) : undefined}
            onClockClick={chartAvailable ? () => setChartOpen(true) : undefined}
            onStartingCommentClick={canEdit ? () => setDialog({ kind: 'startComment' }) : undefined}
          />
          {picker && (
            <VariantPicker
              candidates={picker.candidates}
              highlighted={picker.highlighted}
              notation={prefs.notation}
              figurineSet={prefs.figurineSet}
              onHighlight={(i) => setPicker((p) => (p ? { ...p, highlighted: i } : p))}
              onPick={(node) => go(node.id)}
            />
          )}
        </div>
        {canEdit && current && (
          <AnnotationBar
            node={current}
            repeatAsVariation={repeatAsVariation}
            onRepeatChange={setRepeatAsVariation}
            onSymbol={(code) => applySymbol(current.id, code)}
            onOtherSymbol={(code) => void setOtherSymbol(current, code)}
            onComment={() => setDialog({ kind: 'comment', node: current })}
            onPromote={() => void promote(current)}
            onTrimAfter={() => setDialog({ kind: 'confirm', action: 'truncate', node: current })}
            onTrimBefore={() => setDialog({ kind: 'confirm', action: 'truncateBefore', node: current })}
            onDelete={() => setDialog({ kind: 'confirm', action: 'delete', node: current })}
          />
        )}
        {canEdit && !current && (
          <div className="vk-annotation-bar">
            <button
              type="button"
              onClick={() => setDialog({ kind: 'startComment' })}
              data-testid="start-comment-edit"
            >
              {t('game.annotation.startTitle')}
            </button>
          </div>
        )}
        {chartOpen && (
          <TimeChart
            tree={tree}
            notation={prefs.notation}
            onPick={(node) => go(node.id)}
            onClose={() => setChartOpen(false)}
          />
        )}
        <EnginePlace manager={engines} canPaste={canEdit} pasteLine={(pgn) => void mergePgn(pgn)} />
        <SidePlace name="reference" />
        <SidePlace name="repertoire" />
      </div>

      {menu?.kind === 'move' && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          title={label(menu.node)}
          items={moveMenuItems(menu.node)}
          side={tagColumn(menu.node)}
          onClose={() => setMenu(null)}
          testId="move-menu"
        />
      )}
      {menu?.kind === 'colour' && (
        <CommentColourMenu
          x={menu.x}
          y={menu.y}
          current={menu.node.boardAnnotations?.commentColors?.[menu.slot]}
          onClose={() => setMenu(null)}
          onPick={(colour) =>
            void editor.annotate(menu.node.id, { commentColors: { [menu.slot]: colour } }).catch(() => {})
          }
        />
      )}
      {dialog?.kind === 'comment' && (
        <CommentDialog
          node={dialog.node}
          label={label(dialog.node)}
          onClose={() => setDialog(null)}
          onSave={async (fields) => {
            await editor.annotate(dialog.node.id, fields);
          }}
        />
      )}
      {dialog?.kind === 'startComment' && (
        <StartCommentDialog
          text={game.startingComment ?? null}
          onClose={() => setDialog(null)}
          onSave={async (text) => {
            await gamesApi.updateMeta(gameId, { startingComment: text });
            patchGame({ startingComment: text });
          }}
        />
      )}
      {dialog?.kind === 'clock' && (
        <ClockDialog
          key={dialog.node.id}
          node={dialog.node}
          label={label(dialog.node)}
          hasNext={(tree.children.get(dialog.node.id) ?? []).length > 0}
          onClose={() => setDialog(null)}
          onSave={(clk) => setClock(dialog.node, clk)}
          onNext={() => {
            const next = tree.children.get(dialog.node.id)?.[0];
            if (!next) return setDialog(null);
            go(next.id);
            setDialog({ kind: 'clock', node: next });
          }}
        />
      )}
      {dialog?.kind === 'confirm' && (
        <ConfirmDialog
          title={t(confirmTexts[dialog.action][0])}
          text={t(confirmTexts[dialog.action][1], { move: label(dialog.node) })}
          action={t(confirmTexts[dialog.action][2])}
          danger
          onClose={() => setDialog(null)}
          onConfirm={() => void runConfirmed(dialog.action, dialog.node)}
        />
      )}
    </div>
  );
}
