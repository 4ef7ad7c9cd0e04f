// The move list: the tree as flowing text, the current move kept in view. Screens attach the
// handlers they allow; without them the list only selects moves.
import {
  memo,
  startTransition,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
} from 'react';
import { Link } from 'react-router-dom';
import type { NodeRecord } from '../core/chess';
import { t, useLanguage } from '../core/i18n';
import {
  buildDisplayItems,
  runsToDraw,
  splitIntoRuns,
  type DisplayItem,
  type ItemRuns,
} from './displayItems';
import { Figurine } from './Figurine';
import {
  clockText,
  commentParts,
  compactClockComment,
  depthColour,
  evalText,
  isHexColour,
  longComment,
  moveNumberText,
  resultText,
  sanInText,
  textOn,
  validClock,
  type ClockDisplay,
  type MoveColours,
} from './format';
import { glyph, readSymbols } from './symbols';
import { hasVariations, type TreeIndex } from './tree';
import { keepVisible } from './scroll';
import { useShallowMemo } from './shallowMemo';
import './notation.css';

export interface MoveTag {
  id: string;
  name: string;
  color: string;
}

// How the moves are drawn: the user's preferences, as the screen passes them.
interface MoveDisplay {
  notation: 'san' | 'figurine';
  figurineSet: string;
  commentTextSize: number;
  moveColors: MoveColours;
  clockDisplay: ClockDisplay;
  clockSideLetter: boolean;
  showEvals: boolean;
}

export interface MoveListProps extends MoveDisplay {
  tree: TreeIndex;
  currentId: string | null;
  startingComment?: string | null;
  pendingComment?: string | null;
  result?: string | null;
  narrow?: boolean;
  onSelect: (node: NodeRecord) => void;
  onMoveContextMenu?: (node: NodeRecord, x: number, y: number) => void;
  onMoveDoubleClick?: (node: NodeRecord) => void;
  onCommentContextMenu?: (node: NodeRecord, slot: 'before' | 'after', x: number, y: number) => void;
  onClockContextMenu?: (node: NodeRecord, x: number, y: number) => void;
  onClockClick?: (node: NodeRecord) => void;
  onStartingCommentClick?: () => void;
}

export function MoveList(props: MoveListProps) {
  const { tree, currentId } = props;
  // Rebuilt only when the list or the starting comment changes.
  const items = useMemo(
    () => buildDisplayItems(tree, props.startingComment, props.pendingComment),
    [tree, props.startingComment, props.pendingComment],
  );
  const runs = useMemo(() => splitIntoRuns(items, RUN_SIZE), [items]);
  const variations = useMemo(() => hasVariations(tree), [tree]);
  const box = useRef<HTMLDivElement>(null);
  // Handlers change on every render of the screen; the items read them through one stable ref so
  // that a new current move redraws two moves, not the whole list.
  const handlers = useRef(props);
  useLayoutEffect(() => {
    handlers.current = props;
  });
  // The items read texts in the current language; a new language redraws them all.
  const language = useLanguage();
  // The tree is not part of it: a move added elsewhere must not redraw every item.
  const config = useShallowMemo<ListConfig>({
    variations,
    notation: props.notation,
    figurineSet: props.figurineSet,
    commentTextSize: props.commentTextSize,
    moveColors: props.moveColors,
    clockDisplay: props.clockDisplay,
    clockSideLetter: props.clockSideLetter,
    showEvals: props.showEvals,
    narrow: !!props.narrow,
    clockClickable: !!props.onClockClick,
    startEditable: !!props.onStartingCommentClick,
    handlers,
    language,
  });

  // A long game is drawn a few runs at a time: the first screen and the current move at once, the
  // rest in later tasks, so the page shows before two thousand moves are laid out. A key press in
  // between interrupts the filling, which goes on afterwards.
  const [filled, setFilled] = useState(0);
  const drawn = runsToDraw(runs, currentId, filled);
  const complete = drawn >= runs.bounds.length;
  useEffect(() => {
    if (complete) return;
    const next = setTimeout(() => startTransition(() => setFilled(drawn + RUNS_PER_STEP)), 0);
    return () => clearTimeout(next);
  }, [complete, drawn]);

  useEffect(() => {
    if (!currentId || !box.current) return;
    const move = box.current.querySelector<HTMLElement>(`[data-node="${CSS.escape(currentId)}"]`);
    if (!move) return;
    const next = move.nextElementSibling as HTMLElement | null;
    keepVisible(move, next?.classList.contains('vk-comment') ? next : null);
  }, [currentId, items]);

  return (
    <div
      ref={box}
      className="vk-notation"
      data-testid="notation"
      style={{ fontSize: props.commentTextSize + 2 }}
      // For assistive technology each move, comment and the result is an item of a list; the
      // parentheses are drawing only (the items keep the tree's order).
      role="list"
      aria-label={t('game.moveList')}
    >
      {runs.bounds.slice(0, drawn).map(([from, to], run) => (
        <Run
          key={run}
          items={items}
          from={from}
          to={to}
          currentId={holdsCurrent(runs, run, currentId) ? currentId : null}
          config={config}
          tree={tree}
        />
      ))}
      {complete && resultText(props.result) && (
        <span className="vk-result" role="listitem">
          {resultText(props.result)}
        </span>
      )}
    </div>
  );
}

interface ListConfig extends MoveDisplay {
  variations: boolean;
  narrow: boolean;
  clockClickable: boolean;
  startEditable: boolean;
  handlers: { current: MoveListProps };
  language: string;
}

// Items a run: small enough that a run is quick to draw, large enough that a few fill the box.
const RUN_SIZE = 150;
const RUNS_PER_STEP = 2;

function holdsCurrent(runs: ItemRuns, run: number, currentId: string | null): boolean {
  const at = currentId ? runs.runsOfNode.get(currentId) : undefined;
  return !!at && at[0] <= run && run <= at[1];
}

// One run of items, inline in the list's flow; redrawn when the current move enters or leaves it,
// and when the list changes, where its items compare what they show so that only the changed redraw.
const Run = memo(function Run({
  items,
  from,
  to,
  currentId,
  config,
  tree,
}: {
  items: DisplayItem[];
  from: number;
  to: number;
  currentId: string | null;
  config: ListConfig;
  tree: TreeIndex;
}) {
  const out: React.ReactNode[] = [];
  // A parenthesis takes the colour of the depth it opens into.
  const paren = (key: string, text: string, depth: number) => (
    <span key={key} className="vk-paren" aria-hidden="true" style={parenStyle(config.moveColors, depth + 1)}>
      {text}
    </span>
  );
  for (let i = from; i < to; i++) {
    const item = items[i]!;
    if (item.kind === 'move') {
      out.push(
        <MoveItem
          key={`m${item.node.id}`}
          item={item}
          current={item.node.id === currentId}
          list={config}
          earlierClock={earlierClock(tree, item.node)}
        />,
      );
    } else if (item.kind === 'open') {
      if (item.depth === 0) out.push(<br key={`b${i}`} />);
      out.push(paren(`o${i}`, '(', item.depth));
    } else if (item.kind === 'close') {
      // A closing parenthesis right after a comment is drawn inside the comment's box.
      if (!closesFollowComment(items, i)) out.push(paren(`c${i}`, ')', item.depth));
      if (item.depth === 0) out.push(<br key={`b${i}`} />);
    } else {
      let closes = '';
      for (let j = i + 1; j < items.length && items[j]!.kind === 'close'; j++) closes += ')';
      out.push(
        <CommentItem
          key={`k${i}`}
          item={item}
          closes={closes}
          list={config}
          node={'nodeId' in item ? tree.byId.get(item.nodeId) : undefined}
          current={currentId !== null && 'nodeId' in item && item.nodeId === currentId}
        />,
      );
    }
  }
  return <>{out}</>;
});

function closesFollowComment(items: DisplayItem[], i: number): boolean {
  let j = i - 1;
  while (j >= 0 && items[j]!.kind === 'close') j--;
  return j >= 0 && items[j]!.kind === 'comment';
}

const parenStyle = (colours: MoveColours, depth: number) => {
  const c = depthColour(colours, depth);
  return c ? { color: c } : undefined;
};

function earlierClock(tree: TreeIndex, node: NodeRecord): number | null {
  const parent = node.parentId ? tree.byId.get(node.parentId) : undefined;
  const grand = parent?.parentId ? tree.byId.get(parent.parentId) : undefined;
  const clk = grand?.cbAnnotations?.clk;
  return validClock(clk) ? clk : null;
}

const MoveItem = memo(function MoveItem({
  item,
  current,
  list,
  earlierClock: earlier,
}: {
  item: Extract<DisplayItem, { kind: 'move' }>;
  current: boolean;
  list: ListConfig;
  earlierClock: number | null;
}) {
  const { node, depth, showNumber } = item;
  const symbols = readSymbols(node);
  const nag3 = node.cbAnnotations?.nag3;
  const evaluation = list.showEvals ? node.cbAnnotations?.eval : undefined;
  const clk = node.cbAnnotations?.clk;
  const own = node.boardAnnotations;
  const ownDrawn = !!own && ((own.arrows?.length ?? 0) > 0 || Object.keys(own.squares ?? {}).length > 0);
  const importedDrawn =
    (node.cbAnnotations?.arrows?.length ?? 0) > 0 || (node.cbAnnotations?.squares?.length ?? 0) > 0;
  const colour = current ? '' : depthColour(list.moveColors, depth);
  const classes = [
    'vk-move',
    depth === 0 ? 'vk-move-main' : 'vk-move-var',
    current ? 'vk-current' : '',
    depth === 0 && list.variations ? 'vk-bold' : '',
  ].join(' ');
  const tags = (node.tags ?? []) as MoveTag[];

  const menu = (e: MouseEvent) => {
    if (!list.handlers.current.onMoveContextMenu) return;
    e.preventDefault();
    list.handlers.current.onMoveContextMenu(node, e.clientX, e.clientY);
  };

  return (
    <span
      className={classes}
      data-node={node.id}
      data-testid="move"
      role="listitem"
      aria-current={current ? 'true' : undefined}
      aria-label={`${moveNumberText(node.moveNumber, node.isWhiteMove)} ${sanInText(node.moveSan, list.notation)}`}
      style={colour ? { color: colour } : undefined}
      onClick={() => list.handlers.current.onSelect(node)}
      onDoubleClick={() => list.handlers.current.onMoveDoubleClick?.(node)}
      onContextMenu={menu}
    >
      {showNumber && (
        <span className={`vk-move-number${depth === 0 && list.variations ? ' vk-bold' : ''}`}>
          {moveNumberText(node.moveNumber, node.isWhiteMove)}
        </span>
      )}
      <span className="vk-san">
        {/* Called, not mounted: it has no state, and two thousand moves need no extra component each. */}
        {Figurine({ san: node.moveSan, notation: list.notation, set: list.figurineSet })}
      </span>
      {symbols.quality && <span className="vk-glyph vk-glyph-quality">{glyph(symbols.quality)}</span>}
      {symbols.evaluation && <span className="vk-glyph vk-glyph-muted">{glyph(symbols.evaluation)}</span>}
      {nag3 ? <span className="vk-glyph vk-glyph-muted">{glyph(nag3)}</span> : null}
      {evaluation &&
        (() => {
          const e = evalText(evaluation);
          return (
            <span
              className={`vk-eval ${e.sign > 0 ? 'vk-eval-plus' : e.sign < 0 ? 'vk-eval-minus' : ''}`}
              title={t('game.importedEval')}
            >
              {e.text}
            </span>
          );
        })()}
      {validClock(clk) && (
        <span
          className="vk-clock"
          data-testid="clock"
          title={clockHint(node, list)}
          onClick={(e) => {
            const click = list.handlers.current.onClockClick;
            if (!click) return;
            e.stopPropagation();
            click(node);
          }}
          onContextMenu={(e) => {
            const open = list.handlers.current.onClockContextMenu;
            if (!open) return;
            e.preventDefault();
            e.stopPropagation();
            open(node, e.clientX, e.clientY);
          }}
        >
          {list.clockSideLetter ? `${node.isWhiteMove ? t('game.clockWhite') : t('game.clockBlack')} ` : ''}
          {clockText(clk, list.clockDisplay, earlier, list.narrow)}
        </span>
      )}
      {ownDrawn && (
        <span className="vk-drawn" title={t('game.hasDrawings')}>
          ✎
        </span>
      )}
      {importedDrawn && (
        <span className="vk-drawn-imported" title={t('game.importedDrawings')}>
          ◆
        </span>
      )}
      {tags.map((tag) => (
        <span
          key={tag.id}
          className="vk-tag-chip"
          style={{ background: tag.color, color: textOn(tag.color) }}
        >
          {tag.name}
        </span>
      ))}
    </span>
  );
}, sameMoveItem);

// The list's items are built afresh for each list: a move item is the same when it shows the same
// record in the same place.
function sameMoveItem(
  a: {
    item: Extract<DisplayItem, { kind: 'move' }>;
    current: boolean;
    list: ListConfig;
    earlierClock: number | null;
  },
  b: typeof a,
): boolean {
  return (
    a.item.node === b.item.node &&
    a.item.depth === b.item.depth &&
    a.item.showNumber === b.item.showNumber &&
    a.current === b.current &&
    a.list === b.list &&
    a.earlierClock === b.earlierClock
  );
}

// Drawn only on moves that carry a clock: two thousand moves would otherwise look up texts they never show.
function clockHint(node: NodeRecord, list: ListConfig): string {
  return [
    node.isWhiteMove ? t('game.clockWhiteHint') : t('game.clockBlackHint'),
    list.clockDisplay === 'spent' ? t('game.clockSpentHint') : '',
    list.clockClickable ? t('game.clockChartHint') : '',
  ]
    .filter(Boolean)
    .join(' · ');
}

interface CommentItemProps {
  item: Extract<DisplayItem, { kind: 'comment' | 'startComment' }>;
  closes: string;
  list: ListConfig;
  /** The move the comment belongs to (its colours). */
  node: NodeRecord | undefined;
  current: boolean;
}

// Compared by what it shows, like the moves.
const sameCommentItem = (a: CommentItemProps, b: CommentItemProps) =>
  a.item.kind === b.item.kind &&
  a.item.text === b.item.text &&
  ('slot' in a.item ? a.item.slot : null) === ('slot' in b.item ? b.item.slot : null) &&
  a.closes === b.closes &&
  a.list === b.list &&
  a.node === b.node &&
  a.current === b.current;

// Memoised like the moves: a new current move redraws the comments of the two moves it concerns.
const CommentItem = memo(function CommentItem({ item, closes, list, node, current }: CommentItemProps) {
  const [open, setOpen] = useState(false);
  const start = item.kind === 'startComment';
  const slot = start ? 'after' : item.slot;
  const own = node?.boardAnnotations?.commentColors?.[slot];
  const colour = isHexColour(own)
    ? own
    : isHexColour(list.moveColors.comment)
      ? list.moveColors.comment
      : undefined;
  const compact = list.narrow && !start ? compactClockComment(item.text) : null;
  const cut = list.narrow && !start && !current && !compact && longComment(item.text);
  const body = compact ?? item.text;

  const content = (
    <>
      {commentParts(body).map((part, i) =>
        'gameId' in part ? (
          <Link key={i} to={`/games/${part.gameId}`} onClick={(e) => e.stopPropagation()}>
            {part.text}
          </Link>
        ) : (
          <span key={i}>{part.text}</span>
        ),
      )}
      {closes && (
        <span className="vk-paren" aria-hidden="true">
          {' '}
          {closes}
        </span>
      )}
    </>
  );
  const className = `vk-comment${cut && !open ? ' vk-comment-cut' : ''}`;
  const style = { fontSize: list.commentTextSize, color: colour };
  if (start)
    return (
      <span role="listitem">
        <button
          type="button"
          className={`${className} vk-start-comment`}
          style={style}
          data-testid="start-comment"
          title={list.startEditable ? t('game.annotation.startEditHint') : undefined}
          onClick={() => list.handlers.current.onStartingCommentClick?.()}
        >
          {content}
        </button>
      </span>
    );
  return (
    <span
      className={className}
      style={style}
      data-testid="comment"
      role="listitem"
      data-slot={slot}
      title={compact ? item.text : undefined}
      onContextMenu={(e) => {
        const open = list.handlers.current.onCommentContextMenu;
        if (!node || !open) return;
        e.preventDefault();
        open(node, slot, e.clientX, e.clientY);
      }}
    >
      {content}
      {cut && (
        <button type="button" className="vk-link vk-more" onClick={() => setOpen(!open)}>
          {open ? t('game.commentLess') : t('game.commentMore')}
        </button>
      )}
    </span>
  );
}, sameCommentItem);
