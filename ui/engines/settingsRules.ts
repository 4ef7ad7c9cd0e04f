// Which engine options the settings show, and in which order; the search limit's default values.
import type { EngineKind } from './host/catalogue';
import type { EngineOption, LimitKind, SearchLimit } from './host/uci';

const HIDDEN_PARTS = ['file', 'path', 'folder', 'dir', 'log', 'book', 'weights', 'syzygy', 'nnue'];
const SERVER_HIDDEN = ['threads', 'hash', 'numapolicy'];
const FIRST = [
  'Threads',
  'Hash',
  'MultiPV',
  'Skill Level',
  'UCI_Elo',
  'UCI_LimitStrength',
  'UCI_ShowWDL',
  'Move Overhead',
];

export function visibleOptions(options: EngineOption[], kind: EngineKind): EngineOption[] {
  return options
    .filter((o) => o.type !== 'button')
    .filter((o) => !HIDDEN_PARTS.some((part) => o.name.toLowerCase().includes(part)))
    .filter((o) => kind !== 'server' || !SERVER_HIDDEN.includes(o.name.toLowerCase()))
    .sort((a, b) => {
      const ra = FIRST.indexOf(a.name);
      const rb = FIRST.indexOf(b.name);
      if (ra >= 0 || rb >= 0) return (ra < 0 ? FIRST.length : ra) - (rb < 0 ? FIRST.length : rb);
      return a.name.localeCompare(b.name);
    });
}

const LIMIT_DEFAULTS: Record<Exclude<LimitKind, 'infinite'>, number> = {
  depth: 22,
  movetime: 3000,
  nodes: 5000000,
};

/** Switching the limit kind takes that kind's default value. */
export function limitOfKind(kind: LimitKind): SearchLimit {
  return kind === 'infinite' ? { kind } : { kind, value: LIMIT_DEFAULTS[kind] };
}

/**
 * The readable label of an engine option: its catalogue text under `engines.opt.` with the name's
 * spaces removed ("Skill Level" → `engines.opt.SkillLevel`), else the name as the engine gave it.
 */
export function optionLabel(name: string, translate: (path: string) => string): string {
  const path = `engines.opt.${name.replace(/\s+/g, '')}`;
  const text = translate(path);
  return text === path ? name : text;
}
