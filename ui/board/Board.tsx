// The board: chessground showing a six-field FEN, moves checked by the chess core and approved by the
// screen (a refused move snaps back), the promotion choice, right-click highlights and arrows, the
// board menu on Shift + right-click, and the symbol badges of the current move.
import { Chessground } from '@lichess-org/chessground';
import type { Api } from '@lichess-org/chessground/api';
import type { DrawBrushes, DrawShape } from '@lichess-org/chessground/draw';
import '@lichess-org/chessground/assets/chessground.base.css';
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { BOARD_THEMES } from '../core/prefs';
import { glyph } from '../notation/symbols';
import { coordinateLabels, squareAt, squareCell } from './geometry';
import { gestureMove, inCheck, legalDests, sideToMove, type BoardMove, type Key } from './legal';
import { installPieceSets } from './pieces';
import { PromotionChoice } from './PromotionChoice';
import { readSwipe } from '../notation/swipe';
import './board.css';

export interface BoardArrow {
  from: string;
  to: string;
  colour: string;
}
export interface BoardSquare {
  square: string;
  colour: string;
  opacity: number;
}
export interface BoardGlyphs {
  square: string;
  quality: number | null;
  evaluation: number | null;
}

export interface BoardProps {
  // What assistive technology reads for the board: the position and the side to move.
  label?: string;
  fen: string;
  orientation: 'white' | 'black';
  canMove: boolean;
  lastMove?: [string, string] | null;
  boardTheme: keyof typeof BOARD_THEMES;
  pieceSet: string;
  arrows?: BoardArrow[];
  squares?: BoardSquare[];
  glyphs?: BoardGlyphs | null;
  /** Resolves true when the move is taken; false snaps the piece back. */
  onMove?: (move: BoardMove) => Promise<boolean> | boolean;
  onSquareRightClick?: (square: string) => void;
  onArrowDrawn?: (from: string, to: string) => void;
  onBoardMenu?: (x: number, y: number) => void;
  onSwipe?: (direction: 'next' | 'previous') => void;
}

const QUALITY_BADGE: Record<number, string> = {
  1: '#16a34a',
  3: '#16a34a',
  2: '#dc2626',
  4: '#dc2626',
  5: '#e0a800',
  6: '#e0a800',
};

const brushKey = (colour: string) => `c${colour.replace('#', '').toLowerCase()}`;

// Square colours go through the widget's custom square classes: one small rule per colour.
const squareRules = new Set<string>();
function squareClass(colour: string, opacity: number): string {
  const name = `vk-sq-${colour.replace('#', '').toLowerCase()}-${Math.round(opacity * 100)}`;
  if (!squareRules.has(name) && /^#[0-9a-fA-F]{6}$/.test(colour)) {
    squareRules.add(name);
    const style = document.createElement('style');
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
    style.textContent = `cg-board square.${name} { background: rgba(${r}, ${g}, ${b}, ${opacity}); }`;
    document.head.appendChild(style);
  }
  return name;
}

export function Board(props: BoardProps) {
  const host = useRef<HTMLDivElement>(null);
  const api = useRef<Api | null>(null);
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  const pressedOn = useRef<string | null>(null);
  const [promotion, setPromotion] = useState<{
    colour: 'white' | 'black';
    pick: (p: BoardMove['promotion']) => void;
  } | null>(null);

  const sync = () => {
    const p = latest.current;
    api.current?.set({
      fen: p.fen,
      orientation: p.orientation,
      turnColor: sideToMove(p.fen),
      lastMove: p.lastMove ? (p.lastMove as Key[]) : undefined,
      check: inCheck(p.fen),
      movable: {
        color: p.canMove ? sideToMove(p.fen) : undefined,
        dests: p.canMove ? legalDests(p.fen) : new Map(),
      },
    });
  };

  const played = async (orig: string, dest: string) => {
    const p = latest.current;
    const gesture = gestureMove(p.fen, orig, dest);
    if (!gesture || !p.onMove) return sync();
    const move = gesture.move;
    if (gesture.needsPiece) {
      // A click-to-move promotion is a queen; a dragged one asks.
      const dragged = pressedOn.current === orig;
      move.promotion = dragged
        ? await new Promise<BoardMove['promotion']>((pick) =>
            setPromotion({ colour: sideToMove(p.fen), pick }),
          )
        : 'q';
      setPromotion(null);
    }
    let taken = false;
    try {
      taken = await p.onMove(move);
    } catch {
      taken = false;
    }
    if (!taken) sync();
    else requestAnimationFrame(sync);
  };

  useEffect(() => {
    installPieceSets();
    api.current = Chessground(host.current!, {
      // Drawn by the board itself, inside the squares' corners (see the coordinate layer).
      coordinates: false,
      disableContextMenu: true,
      animation: { enabled: true, duration: 150 },
      movable: {
        free: false,
        showDests: true,
        rookCastle: true,
        events: { after: (o, d) => void played(o, d) },
      },
      premovable: { enabled: false },
      // Our own right-click rules replace the widget's drawing gestures.
      drawable: { enabled: false, visible: true },
      highlight: { lastMove: true, check: true },
    });
    sync();
    // The widget keeps the board's place on the page until a scroll or a resize. Content above the
    // board that appears or goes (a banner, a notice) moves it without either, and a click would land
    // on the square a rank away: its place is read afresh when a press begins.
    const element = host.current!;
    const freshPlace = () => api.current?.state.dom.bounds.clear();
    element.addEventListener('mousedown', freshPlace, { capture: true });
    element.addEventListener('touchstart', freshPlace, { capture: true, passive: true });
    return () => {
      element.removeEventListener('mousedown', freshPlace, { capture: true });
      element.removeEventListener('touchstart', freshPlace, { capture: true });
      api.current?.destroy();
      api.current = null;
    };
    // The widget is made once; later props go through sync().
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const lastFrom = props.lastMove?.[0];
  const lastTo = props.lastMove?.[1];

  useEffect(sync, [props.fen, props.orientation, props.canMove, lastFrom, lastTo]);

  useEffect(() => {
    const brushes: Record<string, { key: string; color: string; opacity: number; lineWidth: number }> = {};
    const shapes: DrawShape[] = (props.arrows ?? []).map((a) => {
      const key = brushKey(a.colour);
      brushes[key] = { key, color: a.colour, opacity: 0.8, lineWidth: 10 };
      return { orig: a.from as Key, dest: a.to as Key, brush: key };
    });
    const custom = new Map<Key, string>();
    for (const s of props.squares ?? []) custom.set(s.square as Key, squareClass(s.colour, s.opacity));
    api.current?.set({
      drawable: { autoShapes: shapes, brushes: brushes as unknown as DrawBrushes },
      highlight: { custom },
    });
  }, [props.arrows, props.squares]);

  // Right button: a click on one square cycles its colour, a drag draws an arrow; with Shift the menu.
  const rightFrom = useRef<string | null>(null);
  const squareOf = (e: { clientX: number; clientY: number }) => {
    const rect = host.current!.querySelector('cg-board')?.getBoundingClientRect();
    if (!rect) return null;
    return squareAt(e.clientX - rect.left, e.clientY - rect.top, rect.width, latest.current.orientation);
  };
  const swipeStart = useRef<{ x: number; y: number; t: number } | null>(null);

  const colours = BOARD_THEMES[props.boardTheme] ?? BOARD_THEMES.classic;
  const style = { '--vk-dark': colours[0], '--vk-light': colours[1] } as CSSProperties;
  const badges = props.glyphs ? badgeList(props.glyphs) : [];

  return (
    <div
      className={`vk-board vk-pieces-${props.pieceSet}`}
      style={style}
      role="group"
      aria-label={props.label}
      data-testid="board"
      data-fen={props.fen}
      onMouseDownCapture={(e) => {
        if (e.button === 0) pressedOn.current = squareOf(e);
        if (e.button === 2 && !e.shiftKey) rightFrom.current = squareOf(e);
      }}
      onMouseUp={(e) => {
        if (e.button !== 2) return;
        if (e.shiftKey) {
          latest.current.onBoardMenu?.(e.clientX, e.clientY);
          return;
        }
        const from = rightFrom.current;
        rightFrom.current = null;
        const to = squareOf(e);
        if (!from || !to) return;
        if (from === to) latest.current.onSquareRightClick?.(to);
        else latest.current.onArrowDrawn?.(from, to);
      }}
      onContextMenu={(e) => e.preventDefault()}
      onTouchStart={(e) => {
        const t = e.touches[0];
        const onPiece = t && (e.target as Element).tagName === 'PIECE';
        swipeStart.current =
          e.touches.length === 1 && t && !onPiece
            ? { x: t.clientX, y: t.clientY, t: performance.now() }
            : null;
      }}
      onTouchEnd={(e) => {
        const start = swipeStart.current;
        const t = e.changedTouches[0];
        swipeStart.current = null;
        if (!start || !t) return;
        const dir = readSwipe({
          dx: t.clientX - start.x,
          dy: t.clientY - start.y,
          ms: performance.now() - start.t,
        });
        if (dir) latest.current.onSwipe?.(dir);
      }}
    >
      <div className="vk-board-widget" ref={host} />
      <div className="vk-coords" aria-hidden="true">
        {coordinateLabels(props.orientation).map((c) => (
          <span
            key={`${c.kind}${c.text}`}
            className={`vk-coord vk-coord-${c.kind}`}
            style={{
              left: `${c.col * 12.5}%`,
              top: `${c.row * 12.5}%`,
              color: c.onDark ? 'var(--vk-light)' : 'var(--vk-dark)',
            }}
          >
            {c.text}
          </span>
        ))}
      </div>
      {badges.map((b, i) => {
        const [col, row] = squareCell(b.square, props.orientation);
        return (
          <span
            key={i}
            className="vk-board-badge"
            data-testid="board-badge"
            style={{
              left: `${(col + 1) * 12.5}%`,
              top: `calc(${row * 12.5}% + ${b.slot} * var(--vk-badge))`,
              background: b.colour,
            }}
          >
            {b.text}
          </span>
        );
      })}
      {promotion && <PromotionChoice colour={promotion.colour} onPick={(piece) => promotion.pick(piece)} />}
    </div>
  );
}

function badgeList(g: BoardGlyphs) {
  const list: { square: string; text: string; colour: string; slot: number }[] = [];
  if (g.quality)
    list.push({
      square: g.square,
      text: glyph(g.quality),
      colour: QUALITY_BADGE[g.quality] ?? '#16a34a',
      slot: 0,
    });
  if (g.evaluation && glyph(g.evaluation))
    list.push({ square: g.square, text: glyph(g.evaluation), colour: '#3b82f6', slot: list.length });
  return list;
}
