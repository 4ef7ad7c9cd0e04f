// The slot manager's rules: which engines are on, how many lines each shows, the position handed to
// the engines, and Leela's contempt choice.
import { normaliseStartFen } from '../../core/chess';
import type { EngineEntry } from '../host/catalogue';
import type { EngineOption } from '../host/uci';

export const MAX_ACTIVE_ENGINES = 3;

/** Switches an engine off, or on at the end when fewer than the maximum are on. */
export function toggledIds(ids: string[], id: string): string[] {
  if (ids.includes(id)) return ids.filter((x) => x !== id);
  return ids.length < MAX_ACTIVE_ENGINES ? [...ids, id] : ids;
}

/** The active ids still offered; the same array when nothing was dropped. */
export function keptIds(ids: string[], available: { id: string }[]): string[] {
  const kept = ids.filter((id) => available.some((e) => e.id === id));
  return kept.length === ids.length ? ids : kept;
}

export function defaultLineCount(entry: Pick<EngineEntry, 'values'>): number {
  const n = Number(entry.values.MultiPV);
  return Number.isFinite(n) && n >= 1 ? Math.round(n) : 3;
}

export function maxLineCount(entry: Pick<EngineEntry, 'options'>, announced: EngineOption[]): number {
  const option = [...announced, ...entry.options].find((o) => o.name === 'MultiPV');
  return option?.max ?? 20;
}

export function changedLineCount(current: number, delta: number, max: number): number {
  return Math.min(max, Math.max(1, current + delta));
}

/** A six-field FEN with a usable half-move clock and move number; shorter FENs are left alone. */
export const normalisedFen = (fen: string): string => normaliseStartFen(fen.trim());

export { sideToMove } from '../../core/chess';

// --- Leela's contempt (server Lc0 only) ------------------------------------------------------------

export type ContemptChoice = 'off' | 'white' | 'black';
export const CONTEMPT_CHOICES: ContemptChoice[] = ['off', 'white', 'black'];
const CONTEMPT_MODES = { white: 'white_side_analysis', black: 'black_side_analysis' } as const;

export function contemptChoice(values: Record<string, unknown>): ContemptChoice {
  const contempt = Number(values.Contempt);
  if (values.Contempt === undefined || values.Contempt === '' || !Number.isFinite(contempt) || contempt === 0)
    return 'off';
  if (values.ContemptMode === CONTEMPT_MODES.white) return 'white';
  if (values.ContemptMode === CONTEMPT_MODES.black) return 'black';
  return 'off';
}

/** The tuning values with the choice applied; off keeps `Contempt` as it is. */
export function withContempt(
  values: Record<string, unknown>,
  choice: ContemptChoice,
): Record<string, unknown> {
  if (choice === 'off') return { ...values, ContemptMode: 'disable' };
  const contempt = Number(values.Contempt);
  return {
    ...values,
    Contempt: Number.isFinite(contempt) && contempt !== 0 ? contempt : 200,
    ContemptMode: CONTEMPT_MODES[choice],
  };
}

export const isLeelaOnServer = (engine: Pick<EngineEntry, 'id' | 'kind'>) =>
  engine.kind === 'server' && engine.id === 'lc0';
