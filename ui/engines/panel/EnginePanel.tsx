// The analysis panel: one view per engine that is on (lines, evaluation bar, playability, line
// count, threat and contempt controls, the engine name menu), the Lichess cloud evaluation above
// them, and engine lines pasted into the notation from a line's menu.
import { useState, type MouseEvent } from 'react';
import { engineLinesToPgn } from '../../core/chess';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { notationClass, type NotationPrefs } from '../../notation/display';
import { PopupMenu, type MenuItem } from '../../kit/Menu';
import type { AnalysisLine } from '../host/uci';
import type { EngineEntry, EngineTuning } from '../host/catalogue';
import { CloudEvaluation } from './CloudEvaluation';
import { engineWhere, evalShare, lineMoves, numberedMoves, playability, scoreText } from './display';
import { isLocalBackendReady } from '../../core/bases';
import {
  CONTEMPT_CHOICES,
  contemptChoice,
  isLeelaOnServer,
  sideToMove,
  withContempt,
  type ContemptChoice,
} from './slotRules';
import type { EngineSlot, SlotManager } from './useSlotManager';
import './engines.css';

export type T = ReturnType<typeof useT>;

export function engineLabel(t: T, engine: EngineEntry, reportedName?: string | null): string {
  const place = engineWhere(engine, isLocalBackendReady());
  const where = 'host' in place ? place.host : t(place.key);
  if (engine.kind === 'wasm') return `${t('engines.builtinShort')} · ${where}`;
  return `${reportedName || engine.name} · ${where}`;
}

export interface EnginePanelProps {
  manager: SlotManager;
  /** Receives the lines to paste, turned into a PGN fragment from the analysed position. */
  onPaste?: (pgn: string) => void;
  canPaste: boolean;
  /** In a placed layout area the panel has no frame of its own. */
  placed?: boolean;
  /** The host screen's own items at the end of the engine name menu. */
  menuItems?: MenuItem[];
}

type Menu = { kind: 'name' } | { kind: 'line'; slot: EngineSlot; line: AnalysisLine };

export function EnginePanel({ manager, onPaste, canPaste, placed, menuItems = [] }: EnginePanelProps) {
  const t = useT();
  const { prefs, setPrefs } = usePrefs();
  const [menu, setMenu] = useState<(Menu & { x: number; y: number }) | null>(null);
  const fen = manager.analysisFen;
  if (!manager.anyOn) return null;

  const pasteAllowed = canPaste && !!onPaste && !manager.threatOn;
  const paste = (lines: AnalysisLine[]) => {
    const pgn = engineLinesToPgn(
      fen,
      lines.filter((l) => l.uci.length > 0).map((l) => l.uci),
    );
    if (pgn) onPaste?.(pgn);
  };
  const leelaOffered = manager.available.some(isLeelaOnServer);
  const nameItems: (MenuItem | 'separator')[] = [
    {
      label: t('engines.menu.evalBar'),
      checked: prefs.engineEvalBar,
      onClick: () => setPrefs({ engineEvalBar: !prefs.engineEvalBar }),
      testId: 'engine-menu-evalbar',
    },
    ...(leelaOffered
      ? [
          {
            label: t('engines.menu.contempt'),
            checked: prefs.engineContempt,
            onClick: () => setPrefs({ engineContempt: !prefs.engineContempt }),
          },
        ]
      : []),
    ...(menuItems.length > 0 ? ['separator' as const, ...menuItems] : []),
  ];
  const setContempt = (engine: EngineEntry, choice: ContemptChoice) => {
    const tuning = prefs.engineTuning as EngineTuning;
    const own = tuning[engine.id] ?? {};
    setPrefs({
      engineTuning: {
        ...tuning,
        [engine.id]: { ...own, values: withContempt(own.values ?? {}, choice) },
      },
    });
  };
  const openMenu = (e: MouseEvent, m: Menu) => {
    // A line's menu only offers pasting, so it opens only where pasting is allowed.
    if (m.kind === 'line' && !(pasteAllowed && m.line.uci.length > 0)) return;
    e.preventDefault();
    setMenu({ ...m, x: e.clientX, y: e.clientY });
  };

  return (
    <section className={`vk-engines${placed ? ' vk-engines-placed' : ''}`} data-testid="engine-panel">
      {prefs.lichessCloudEval && <CloudEvaluation fen={fen} />}
      <div className="vk-engine-grid">
        {manager.slots.map((slot, k) => (
          <SlotView
            key={slot.engine.id}
            t={t}
            slot={slot}
            fen={fen}
            notation={prefs}
            evalBar={prefs.engineEvalBar}
            lineCount={manager.lineCount(slot.engine.id)}
            maxLines={manager.maxLines(slot.engine.id)}
            onLineCount={(delta) => manager.changeLineCount(slot.engine.id, delta)}
            onNameMenu={(e) => openMenu(e, { kind: 'name' })}
            onLineMenu={(e, line) => openMenu(e, { kind: 'line', slot, line })}
            extra={
              <>
                {k === 0 && <ThreatControl t={t} manager={manager} />}
                {isLeelaOnServer(slot.engine) && prefs.engineContempt && (
                  <select
                    aria-label={t('engines.menu.contempt')}
                    value={contemptChoice(slot.engine.values)}
                    onChange={(e) => setContempt(slot.engine, e.target.value as ContemptChoice)}
                    data-testid="engine-contempt"
                  >
                    {CONTEMPT_CHOICES.map((c) => (
                      <option key={c} value={c}>
                        {t(`engines.contempt.${c}`)}
                      </option>
                    ))}
                  </select>
                )}
              </>
            }
          />
        ))}
      </div>
      {menu?.kind === 'name' && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          items={nameItems}
          onClose={() => setMenu(null)}
          testId="engine-name-menu"
        />
      )}
      {menu?.kind === 'line' && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          items={[
            { label: t('engines.pasteOne'), onClick: () => paste([menu.line]), testId: 'engine-paste-one' },
            {
              label: t('engines.pasteAll'),
              onClick: () => paste(menu.slot.lines),
              testId: 'engine-paste-all',
            },
          ]}
          onClose={() => setMenu(null)}
          testId="engine-line-menu"
        />
      )}
    </section>
  );
}

function ThreatControl({ t, manager }: { t: T; manager: SlotManager }) {
  const title = manager.threatAvailable
    ? `${t('engines.threat.label')} (X) — ${t('engines.threat.hint')}`
    : t('engines.threat.unavailable');
  return (
    <span className="vk-engine-threat">
      {manager.threatOn && (
        <span data-testid="engine-threat-side">
          {t(`engines.threat.${sideToMove(manager.analysisFen)}ToMove`)}
        </span>
      )}
      <button
        type="button"
        aria-pressed={manager.threatOn}
        disabled={!manager.threatAvailable}
        title={title}
        aria-label={t('engines.threat.label')}
        onClick={manager.toggleThreat}
        data-testid="engine-threat"
      >
        <span aria-hidden="true">⚡</span> {t('engines.threat.label')}
      </button>
    </span>
  );
}

interface SlotViewProps {
  t: T;
  slot: EngineSlot;
  fen: string;
  notation: NotationPrefs;
  evalBar: boolean;
  lineCount: number;
  maxLines: number;
  onLineCount(delta: number): void;
  onNameMenu(e: MouseEvent): void;
  onLineMenu(e: MouseEvent, line: AnalysisLine): void;
  extra: React.ReactNode;
}

const KIND_GLYPHS = { wasm: '◆', server: '▲', local: '■', external: '●' } as const;

// In the engine's colour, unless it stands on that colour (`colour` then gives the text's).
export function KindIcon({
  engine,
  title,
  colour,
}: {
  engine: EngineEntry;
  title?: string;
  colour?: string;
}) {
  const glyph = KIND_GLYPHS[engine.kind];
  return (
    <span
      className="vk-engine-kind"
      style={{ color: colour ?? engine.color }}
      title={title}
      aria-hidden={!title}
    >
      {glyph}
    </span>
  );
}

function SlotView({
  t,
  slot,
  fen,
  notation,
  evalBar,
  lineCount,
  maxLines,
  onLineCount,
  onNameMenu,
  onLineMenu,
  extra,
}: SlotViewProps) {
  const { engine } = slot;
  const label = engineLabel(t, engine, slot.engineName);
  const [name, where] = label.split(' · ');
  const first = slot.lines[0];
  const play = playability(slot.lines, fen);
  return (
    <div className="vk-engine-slot" data-testid={`engine-slot-${engine.id}`}>
      <header onContextMenu={onNameMenu} data-testid="engine-slot-header">
        <KindIcon engine={engine} />
        <strong className="vk-engine-name">{name}</strong>
        {where && (
          <span className="vk-engine-where" data-testid="engine-where">
            {where}
          </span>
        )}
        {slot.thinking && <span className="vk-spinner" aria-hidden="true" />}
        {(slot.thinking || slot.depth > 0) && <span data-testid="engine-depth">d{slot.depth}</span>}
        {play && <PlayabilityBars t={t} level={play.level} good={play.good} total={play.total} />}
        {!slot.ready && !slot.error && (
          <span>
            <span className="vk-spinner" aria-hidden="true" /> {t('engines.loading')}
          </span>
        )}
        <span className="vk-engine-lines-control">
          <button
            type="button"
            title={t('engines.removeLine')}
            aria-label={t('engines.removeLine')}
            disabled={lineCount <= 1}
            onClick={() => onLineCount(-1)}
          >
            −
          </button>
          <span data-testid="engine-line-count">{lineCount}</span>
          <button
            type="button"
            title={t('engines.addLine')}
            aria-label={t('engines.addLine')}
            disabled={lineCount >= maxLines}
            onClick={() => onLineCount(1)}
          >
            +
          </button>
        </span>
        {extra}
      </header>
      {slot.error && (
        <p className="vk-engine-error" role="alert">
          {slot.error}
        </p>
      )}
      {evalBar && (first || slot.thinking) && <EvalBar t={t} line={first} />}
      <ol className="vk-engine-lines">
        {slot.lines.map((line) => (
          <li key={line.multipv} data-testid="engine-line" onContextMenu={(e) => onLineMenu(e, line)}>
            <span>{line.multipv}.</span>
            <b className={line.multipv === 1 ? 'vk-engine-best' : undefined}>{scoreText(line)}</b>
            <span className={`vk-engine-moves ${notationClass(notation)}`}>
              {numberedMoves(fen, lineMoves(fen, line), notation)}
            </span>
          </li>
        ))}
      </ol>
      {slot.ready && !slot.thinking && slot.lines.length === 0 && !slot.error && (
        <p className="vk-muted">{t('engines.waiting')}</p>
      )}
    </div>
  );
}

export function EvalBar({
  t,
  line,
  vertical,
  flipped,
}: {
  t: T;
  line: AnalysisLine | undefined;
  vertical?: boolean;
  flipped?: boolean;
}) {
  const share = evalShare(line);
  const text = line ? scoreText(line) : '…';
  return (
    <div
      className={`vk-eval-bar${vertical ? ' vk-eval-bar-vertical' : ''}${flipped ? ' vk-eval-bar-flipped' : ''}`}
      data-testid={vertical ? 'board-eval-bar' : undefined}
      role="meter"
      aria-label={t('engines.evaluation')}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(share)}
      aria-valuetext={text}
    >
      <div className="vk-eval-bar-track">
        <div
          className="vk-eval-bar-white"
          style={vertical ? { height: `${share}%` } : { width: `${share}%` }}
        />
        <div className="vk-eval-bar-mid" />
      </div>
      <span>{text}</span>
    </div>
  );
}

const LEVEL_TONES = [
  'rgb(var(--color-danger))',
  'rgb(var(--color-warning))',
  'rgb(var(--color-accent))',
  'rgb(var(--color-success))',
];

export function PlayabilityBars({
  t,
  level,
  good,
  total,
}: {
  t: T;
  level: number;
  good: number;
  total: number;
}) {
  const count =
    t('engines.playability.count', { good, total }) +
    (good === total ? ` ${t('engines.playability.more')}` : '');
  const title = [
    `${t('engines.playability.title')}: ${t(`engines.playability.level${level}`)}`,
    count,
    t('engines.playability.hint'),
  ].join(' · ');
  return (
    <span className="vk-playability" title={title} data-testid="engine-playability">
      {[40, 60, 80, 100].map((height, i) => (
        <span
          key={height}
          style={{
            height: `${height}%`,
            background: i <= level ? LEVEL_TONES[level] : 'var(--vk-line, #d1d5db)',
          }}
        />
      ))}
    </span>
  );
}
