// The panel area of a board page: one button per view on its left edge, the view chosen in the centre,
// and views placed left, right, above, below or under the board. A view's button is dragged onto a
// drop zone (or placed from its menu); placed panels have a header with the places and a resize
// handle. The rules themselves are in rules.ts; narrow windows show one view at a time.
import {
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { useT } from '../../core/i18n';
import { PopupMenu, type MenuItem } from '../../kit/Menu';
import { useNarrow } from '../page/useNarrow';
import {
  applyAllInOne,
  boardShrink,
  clampShare,
  DEFAULT_SIZES,
  drawnSizes,
  dropPlace,
  freeHeightUnder,
  PLACES,
  roomUnderBoard,
  shownPlaces,
  SETTLE_MS,
  SIDE_SLOTS,
  wideEnough,
  type Place,
  type SideSlot,
  type ViewId,
} from './rules';
import type { PanelLayoutState } from './usePanelLayout';
import './layout.css';

/** A view of the page: its title and what it draws; the registry is the page's list of these. */
export interface ViewEntry {
  id: ViewId;
  title: string;
  render: () => ReactNode;
  /** Entries of the view's own at the top of its button's menu (the engines' switches). */
  menuItems?: MenuItem[];
}

export interface PanelLayoutProps {
  layout: PanelLayoutState;
  views: ViewEntry[];
  /** The row the board shares with the panel area (the board measures its room from it). */
  row: RefObject<HTMLDivElement | null>;
  /** The board's column: given the height to leave free under it, it says how much it shrank. */
  board: (reserveBelow: number, onShrunk: (px: number) => void) => ReactNode;
  /** Above the panel area: the page's header line and info panel. */
  header?: ReactNode;
  /** Buttons after the views' (opened games' tabs, the all-in-one switch). */
  extraButtons?: ReactNode;
  engineOn: boolean;
  /** Called after a view was dropped somewhere (the engine view switches an engine on). */
  onDropped?: (view: ViewId, place: Place) => void;
  /** The all-in-one preference and what happens when it arranges the panels. */
  allInOne?: { on: boolean; set: (on: boolean) => void; onApplied: () => void };
}

const DRAG_START_PX = 6;
const PLACE_LABELS: Record<Place, string> = {
  top: 'layout.top',
  left: 'layout.left',
  right: 'layout.right',
  bottom: 'layout.bottom',
  board: 'layout.underBoard',
};

interface Drag {
  view: ViewId;
  x: number;
  y: number;
  started: boolean;
}

export function PanelLayout({
  layout,
  views,
  row,
  board,
  header,
  extraButtons,
  engineOn,
  onDropped,
  allInOne,
}: PanelLayoutProps) {
  const t = useT();
  const narrow = useNarrow();
  const area = useRef<HTMLDivElement>(null);
  const underZone = useRef<HTMLDivElement>(null);
  const boardColumn = useRef<HTMLDivElement>(null);
  const underPanel = useRef<HTMLDivElement>(null);
  const [underHeight, setUnderHeight] = useState<number | null>(null);
  const [shrunkPx, onShrunk] = useState(0);
  const shrunk = useRef(0);
  useEffect(() => {
    shrunk.current = shrunkPx;
  });
  const [extent, setExtent] = useState({ width: 800, height: 600 });
  const [room, setRoom] = useState(false);
  const [wide, setWide] = useState(() => wideEnough(false, window.innerWidth));
  const [drag, setDrag] = useState<Drag | null>(null);
  const [menu, setMenu] = useState<{ view: ViewId; x: number; y: number } | null>(null);
  const byId = new Map(views.map((v) => [v.id, v]));

  // The panel area's size and the room under the board, decided once resizing pauses.
  useEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setExtent({ width: r.width, height: r.height });
      // Measured with the board at its full size: what it gave up for the panel is taken off.
      const column = boardColumn.current?.getBoundingClientRect();
      if (column)
        setRoom((had) =>
          roomUnderBoard(had, freeHeightUnder(window.innerHeight, column.bottom) - shrunk.current),
        );
    };
    measure();
    const observer = new ResizeObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(measure, 150);
    });
    observer.observe(el);
    return () => {
      clearTimeout(timer);
      observer.disconnect();
    };
  }, []);

  // The window's width for all-in-one, decided once resizing pauses.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const resized = () => {
      clearTimeout(timer);
      timer = setTimeout(() => setWide((was) => wideEnough(was, window.innerWidth)), SETTLE_MS);
    };
    window.addEventListener('resize', resized);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('resize', resized);
    };
  }, []);

  // All-in-one: applied while on and wide enough (again when the room under the board changes it),
  // the earlier arrangement given back when it is turned off or the window narrows.
  const allInOneOn = !!allInOne?.on && wide && !narrow;
  const { arrange } = layout;
  const record = layout.allInOne;
  const now = { placements: layout.placements, sizes: layout.sizes };
  const applied = allInOneOn ? applyAllInOne(now, record, room) : null;
  // A page that offers no all-in-one switch (a game tab in the background) leaves the record alone.
  const restore = !!allInOne && !allInOneOn && record;
  const onApplied = allInOne?.onApplied;
  useEffect(() => {
    if (applied) {
      arrange(applied.arrangement, applied.record);
      onApplied?.();
    } else if (restore) arrange(restore.prev, null);
  });

  const placements = narrow ? {} : layout.placements;
  const shown = shownPlaces(placements, {
    centre: layout.centre,
    engineOn,
    areaWidth: extent.width,
    roomUnder: room,
  });
  const placedSides = new Set(SIDE_SLOTS.filter((s) => shown[s]));
  const reserveBelow = shown.board ? boardShrink(underHeight) : 0;
  // The panel under the board is as tall as its content, between 60 and 200 pixels.
  useEffect(() => {
    const el = underPanel.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const natural = () => {
      const head = el.querySelector<HTMLElement>('.vk-panel-head');
      const body = el.querySelector<HTMLElement>('.vk-panel-body');
      if (head && body) setUnderHeight(head.offsetHeight + body.scrollHeight + 2);
    };
    const observer = new ResizeObserver(natural);
    observer.observe(el);
    const content = el.querySelector('.vk-panel-body > *');
    if (content) observer.observe(content);
    return () => observer.disconnect();
  }, [shown.board]);
  const sizes = drawnSizes(layout.sizes, placedSides, extent.width, extent.height);

  const startDrag = (view: ViewId, e: ReactPointerEvent) => {
    if (narrow || e.button !== 0 || e.pointerType === 'touch') return;
    setDrag({ view, x: e.clientX, y: e.clientY, started: false });
  };
  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) =>
      setDrag((d) =>
        d
          ? {
              ...d,
              x: e.clientX,
              y: e.clientY,
              started: d.started || Math.hypot(e.clientX - d.x, e.clientY - d.y) >= DRAG_START_PX,
            }
          : d,
      );
    const up = (e: PointerEvent) => {
      const d = drag;
      setDrag(null);
      if (!d.started || !area.current) return;
      const r = area.current.getBoundingClientRect();
      const u = underZone.current?.getBoundingClientRect() ?? null;
      const place = dropPlace(e.clientX, e.clientY, r, u);
      if (!place) return;
      layout.place(d.view, place);
      onDropped?.(d.view, place);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
  }, [drag, layout, onDropped]);

  const placeItems = (view: ViewId): MenuItem[] => {
    const at = layout.placeOf(view);
    return [
      ...(byId.get(view)?.menuItems ?? []),
      { label: byId.get(view)?.title ?? view, heading: true },
      ...PLACES.map((place) => ({
        label: t(PLACE_LABELS[place]),
        disabled: at === place,
        testId: `layout-menu-${place}`,
        onClick: () => {
          layout.place(view, place);
          onDropped?.(view, place);
        },
      })),
      // The game page can also show any explorer view in its centre.
      ...(layout.page === 'game' && view !== 'moves' && view !== 'engine'
        ? [
            {
              label: t('layout.centre'),
              disabled: layout.centre === view,
              testId: 'layout-menu-centre',
              onClick: () => layout.show(view),
            },
          ]
        : []),
      ...(at
        ? [{ label: t('layout.close'), onClick: () => layout.remove(view), testId: 'layout-menu-close' }]
        : []),
    ];
  };

  const panel = (place: Place) => {
    const view = shown[place];
    const entry = view ? byId.get(view) : undefined;
    if (!view || !entry) return null;
    return (
      <section className={`vk-panel-place vk-panel-${place}`} data-testid={`panel-${place}`} data-view={view}>
        <header className="vk-panel-head">
          <span className="vk-panel-title">{entry.title}</span>
          {PLACES.map((p) => (
            <button
              key={p}
              type="button"
              className="vk-panel-place-button"
              aria-pressed={layout.placeOf(view) === p}
              title={t(PLACE_LABELS[p])}
              onClick={() => layout.place(view, p)}
            >
              {PLACE_GLYPHS[p]}
            </button>
          ))}
          <button
            type="button"
            title={t('layout.remove')}
            aria-label={t('layout.remove')}
            onClick={() => layout.remove(view)}
          >
            ×
          </button>
        </header>
        <div className="vk-panel-body">{entry.render()}</div>
        {place !== 'board' && <ResizeHandle slot={place} area={area} layout={layout} />}
      </section>
    );
  };

  const centre = layout.centre ? byId.get(layout.centre) : undefined;
  const gridStyle = {
    gridTemplateColumns: `${shown.left ? `${(sizes.left / 100) * extent.width}px` : '0'} minmax(0, 1fr) ${shown.right ? `${(sizes.right / 100) * extent.width}px` : '0'}`,
    gridTemplateRows: `${shown.top ? `${(sizes.top / 100) * extent.height}px` : '0'} minmax(0, 1fr) ${shown.bottom ? `${(sizes.bottom / 100) * extent.height}px` : '0'}`,
  } as CSSProperties;

  return (
    <div className="vk-game vk-panels" ref={row}>
      <div className="vk-panels-board">
        <div ref={boardColumn}>{board(reserveBelow, onShrunk)}</div>
        {shown.board && (
          <div className="vk-panel-under" style={{ height: reserveBelow - 8 }} ref={underPanel}>
            {panel('board')}
          </div>
        )}
        {drag?.started && (
          <div className="vk-drop-under" ref={underZone} data-testid="drop-under">
            {t('layout.dropUnder')}
          </div>
        )}
      </div>
      <div className="vk-game-side vk-panels-side">
        {header}
        <div className="vk-panels-area-row">
          <nav className="vk-view-buttons" aria-label={t('layout.views')} hidden={narrow}>
            {views.map((v) => (
              <button
                key={v.id}
                type="button"
                className={layout.placeOf(v.id) ? 'vk-view-button vk-placed' : 'vk-view-button'}
                aria-pressed={layout.centre === v.id}
                data-testid={`view-${v.id}`}
                onPointerDown={(e) => startDrag(v.id, e)}
                onClick={(e) => {
                  if (drag?.started) return;
                  if ((e.ctrlKey || e.metaKey) && layout.placeOf(v.id)) layout.remove(v.id);
                  else layout.show(v.id);
                }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ view: v.id, x: e.clientX, y: e.clientY });
                }}
              >
                {v.title}
              </button>
            ))}
            {extraButtons}
            {allInOne && wide && !narrow && (
              <button
                type="button"
                className="vk-view-button"
                aria-pressed={allInOne.on}
                title={t(allInOne.on ? 'layout.allInOneOff' : 'layout.allInOneOn')}
                onClick={() => allInOne.set(!allInOne.on)}
                data-testid="all-in-one"
              >
                {t(allInOne.on ? 'layout.allInOneOff' : 'layout.allInOneOn')}
              </button>
            )}
          </nav>
          <div className="vk-panels-area" ref={area} style={gridStyle} data-testid="panel-area">
            <div className="vk-panels-top">{panel('top')}</div>
            <div className="vk-panels-left">{panel('left')}</div>
            <div className="vk-panels-centre" data-testid="panel-centre" data-view={layout.centre ?? ''}>
              {centre ? centre.render() : <p className="vk-hint">{t('layout.allPlaced')}</p>}
            </div>
            <div className="vk-panels-right">{panel('right')}</div>
            <div className="vk-panels-bottom">{panel('bottom')}</div>
            {drag?.started && (
              <div className="vk-drop-zones" aria-hidden="true">
                {(['top', 'left', 'right', 'bottom'] as const).map((p) => (
                  <div key={p} className={`vk-drop-zone vk-drop-${p}`}>
                    {t(PLACE_LABELS[p])}
                  </div>
                ))}
              </div>
            )}
          </div>
        </div>
      </div>
      {drag?.started && (
        <div className="vk-drag-label" style={{ left: drag.x + 12, top: drag.y + 12 }}>
          {byId.get(drag.view)?.title}
        </div>
      )}
      {menu && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          items={placeItems(menu.view)}
          onClose={() => setMenu(null)}
          testId="view-menu"
        />
      )}
    </div>
  );
}

const PLACE_GLYPHS: Record<Place, string> = { left: '◧', right: '◨', top: '⬒', bottom: '⬓', board: '▭' };

// The inner edge of a placed panel: dragging sets its share of the area from its side, a double-click
// restores the default, the arrow keys change it by 2.
function ResizeHandle({
  slot,
  area,
  layout,
}: {
  slot: SideSlot;
  area: RefObject<HTMLDivElement | null>;
  layout: PanelLayoutState;
}) {
  const t = useT();
  const vertical = slot === 'left' || slot === 'right';
  const share = (e: PointerEvent) => {
    const r = area.current!.getBoundingClientRect();
    const from =
      slot === 'left'
        ? e.clientX - r.left
        : slot === 'right'
          ? r.right - e.clientX
          : slot === 'top'
            ? e.clientY - r.top
            : r.bottom - e.clientY;
    return clampShare((from / (vertical ? r.width : r.height)) * 100);
  };
  return (
    <div
      className={`vk-resize vk-resize-${slot}`}
      role="separator"
      aria-orientation={vertical ? 'vertical' : 'horizontal'}
      aria-valuenow={layout.sizes[slot]}
      aria-label={t('layout.resize')}
      tabIndex={0}
      data-testid={`resize-${slot}`}
      onPointerDown={(e) => {
        if (!area.current) return;
        e.preventDefault();
        let last = layout.sizes[slot];
        const move = (ev: PointerEvent) => {
          last = share(ev);
          layout.setSize(slot, last);
        };
        const up = () => {
          window.removeEventListener('pointermove', move);
          window.removeEventListener('pointerup', up);
          layout.setSize(slot, last);
        };
        window.addEventListener('pointermove', move);
        window.addEventListener('pointerup', up);
      }}
      onDoubleClick={() => layout.setSize(slot, DEFAULT_SIZES[slot])}
      onKeyDown={(e) => {
        const grow = { ArrowRight: 2, ArrowUp: 2, ArrowLeft: -2, ArrowDown: -2 }[e.key];
        if (!grow) return;
        e.preventDefault();
        layout.setSize(slot, clampShare(layout.sizes[slot] + grow));
      }}
    />
  );
}
