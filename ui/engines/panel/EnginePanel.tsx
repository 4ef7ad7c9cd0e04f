// The analysis panel: engine switches, one view per engine that is on (lines, evaluation bar,
// playability), the Lichess cloud evaluation, and best-move arrows handed to the board.
import { useEffect, useMemo, useRef, useState } from 'react';
import { engineLinesToPgn } from '../../core/chess';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import type { EnginePlaceProps } from '../../games/page/EnginePlace';
import type { EngineEntry } from '../host/catalogue';
import type { SlotState } from '../host/slot';
import type { AnalysisLine } from '../host/uci';
import { CloudEvaluation } from './CloudEvaluation';
import { bestMoveArrows, evalShare, lineMoves, numberedMoves, playability, scoreText } from './display';
import {
  defaultLineCount,
  MAX_ACTIVE_ENGINES,
  maxLineCount,
  useEngineCatalogue,
  useEngineSlots,
} from './useEngineSlots';
import './engines.css';

type T = ReturnType<typeof useT>;

export function engineLabel(t: T, engine: EngineEntry, reportedName?: string | null): string {
  if (engine.kind === 'wasm') return t('engines.builtinLabel');
  const where = engine.kind === 'external' && engine.host ? engine.host : t(`engines.where.${engine.kind}`);
  return `${reportedName || engine.name} · ${where}`;
}

export function EnginePanel({ fen, pasteLine, showArrows }: EnginePlaceProps) {
  const t = useT();
  const { prefs } = usePrefs();
  const catalogue = useEngineCatalogue();
  const available = useMemo(
    () => catalogue.filter((e) => !prefs.hiddenEngines.includes(e.id)),
    [catalogue, prefs.hiddenEngines],
  );
  const [activeIds, setActiveIds] = useState<string[]>([]);
  const [lineCounts, setLineCounts] = useState<Record<string, number>>({});
  const active = useMemo(
    () => activeIds.map((id) => available.find((e) => e.id === id)).filter((e): e is EngineEntry => !!e),
    [activeIds, available],
  );
  const slots = useEngineSlots(active, lineCounts, fen);
  const full = active.length >= MAX_ACTIVE_ENGINES;

  const toggle = (id: string) =>
    setActiveIds((ids) =>
      ids.includes(id) ? ids.filter((x) => x !== id) : ids.length < MAX_ACTIVE_ENGINES ? [...ids, id] : ids,
    );

  const firstMoves = slots.map((s) => s.state.lines[0]?.uci[0]).join(',');
  useEffect(() => {
    const slotMoves = slots.map((s) => ({
      id: s.engine.id,
      color: s.engine.color,
      firstMove: s.state.lines[0]?.uci[0],
    }));
    showArrows(
      bestMoveArrows(slotMoves, fen, false).map((a) => ({ from: a.from, to: a.to, colour: a.color })),
    );
    // Rebuilt only when the position or a first best move changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fen, firstMoves]);
  const showArrowsRef = useRef(showArrows);
  useEffect(() => {
    showArrowsRef.current = showArrows;
  }, [showArrows]);
  useEffect(() => () => showArrowsRef.current([]), []);

  const paste = (lines: AnalysisLine[]) => {
    const pgn = engineLinesToPgn(
      fen,
      lines.filter((l) => l.uci.length > 0).map((l) => l.uci),
    );
    if (pgn) pasteLine(pgn);
  };

  return (
    <section className="vk-engines" data-testid="engine-panel">
      <div className="vk-engine-switches" role="toolbar" aria-label={t('engines.switches')}>
        {available.map((engine) => {
          const on = activeIds.includes(engine.id);
          const disabled = !on && full;
          return (
            <button
              key={engine.id}
              type="button"
              aria-pressed={on}
              disabled={disabled}
              data-testid={`engine-switch-${engine.id}`}
              style={on ? { background: engine.color, borderColor: engine.color } : undefined}
              title={engineLabel(t, engine) + (disabled ? ` — ${t('engines.maxReached')}` : '')}
              onClick={() => toggle(engine.id)}
            >
              <span className="vk-engine-dot" style={{ background: engine.color }} />
              {engine.kind === 'wasm' ? t('engines.builtinShort') : engine.name}
            </button>
          );
        })}
      </div>
      {active.length > 0 && prefs.lichessCloudEval && <CloudEvaluation fen={fen} />}
      {slots.map(({ engine, state }) => (
        <SlotView
          key={engine.id}
          t={t}
          engine={engine}
          state={state}
          fen={fen}
          evalBar={prefs.engineEvalBar}
          lineCount={lineCounts[engine.id] ?? defaultLineCount(engine)}
          maxLines={maxLineCount(engine, state.options)}
          onLineCount={(n) => setLineCounts((all) => ({ ...all, [engine.id]: n }))}
          onPaste={paste}
        />
      ))}
    </section>
  );
}

interface SlotViewProps {
  t: T;
  engine: EngineEntry;
  state: SlotState;
  fen: string;
  evalBar: boolean;
  lineCount: number;
  maxLines: number;
  onLineCount(n: number): void;
  onPaste(lines: AnalysisLine[]): void;
}

function SlotView({
  t,
  engine,
  state,
  fen,
  evalBar,
  lineCount,
  maxLines,
  onLineCount,
  onPaste,
}: SlotViewProps) {
  const label = engineLabel(t, engine, state.engineName);
  const [name, where] = label.split(' · ');
  const first = state.lines[0];
  const play = playability(state.lines, fen);
  const withMoves = state.lines.filter((l) => l.uci.length > 0);
  return (
    <div className="vk-engine-slot" data-testid={`engine-slot-${engine.id}`}>
      <header>
        <span className="vk-engine-dot" style={{ background: engine.color }} title={where} />
        <strong>{name}</strong>
        {state.thinking && <span className="vk-spinner" aria-hidden="true" />}
        {(state.thinking || state.depth > 0) && <span data-testid="engine-depth">d{state.depth}</span>}
        {play && <PlayabilityBars t={t} level={play.level} good={play.good} total={play.total} />}
        {!state.ready && !state.error && <span>{t('engines.loading')}</span>}
        <span className="vk-engine-lines-control">
          <button
            type="button"
            title={t('engines.removeLine')}
            aria-label={t('engines.removeLine')}
            disabled={lineCount <= 1}
            onClick={() => onLineCount(Math.max(1, lineCount - 1))}
          >
            −
          </button>
          <span data-testid="engine-line-count">{lineCount}</span>
          <button
            type="button"
            title={t('engines.addLine')}
            aria-label={t('engines.addLine')}
            disabled={lineCount >= maxLines}
            onClick={() => onLineCount(Math.min(maxLines, lineCount + 1))}
          >
            +
          </button>
        </span>
      </header>
      {state.error && (
        <p className="vk-engine-error" role="alert">
          {state.error}
        </p>
      )}
      {evalBar && (first || state.thinking) && <EvalBar t={t} line={first} />}
      <ol className="vk-engine-lines">
        {state.lines.map((line) => (
          <li key={line.multipv} data-testid="engine-line">
            <span>{line.multipv}.</span>
            <b className={line.multipv === 1 ? 'vk-engine-best' : undefined}>{scoreText(line)}</b>
            <span className="vk-engine-moves">{numberedMoves(fen, lineMoves(fen, line))}</span>
            {line.uci.length > 0 && (
              <button
                type="button"
                className="vk-engine-paste"
                title={t('engines.pasteOne')}
                aria-label={t('engines.pasteOne')}
                onClick={() => onPaste([line])}
              >
                ⤵
              </button>
            )}
          </li>
        ))}
      </ol>
      {withMoves.length > 1 && (
        <button type="button" className="vk-engine-paste-all" onClick={() => onPaste(withMoves)}>
          {t('engines.pasteAll')}
        </button>
      )}
      {state.ready && !state.thinking && state.lines.length === 0 && !state.error && (
        <p className="vk-muted">{t('engines.waiting')}</p>
      )}
    </div>
  );
}

function EvalBar({ t, line }: { t: T; line: AnalysisLine | undefined }) {
  const share = evalShare(line);
  const text = line ? scoreText(line) : '…';
  return (
    <div
      className="vk-eval-bar"
      role="meter"
      aria-label={t('engines.evaluation')}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(share)}
      aria-valuetext={text}
    >
      <div className="vk-eval-bar-track">
        <div className="vk-eval-bar-white" style={{ width: `${share}%` }} />
        <div className="vk-eval-bar-mid" />
      </div>
      <span>{text}</span>
    </div>
  );
}

const LEVEL_TONES = [
  'var(--vk-danger, #dc2626)',
  'var(--vk-warning, #d97706)',
  'var(--vk-accent, #2563eb)',
  'var(--vk-success, #16a34a)',
];

function PlayabilityBars({ t, level, good, total }: { t: T; level: number; good: number; total: number }) {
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
