// The preferences record: fields, defaults and the cleaning rule applied to every copy that comes
// from the server, the cloud or the unsynced copy. A value the rule refuses keeps the previous one.
import { LANGUAGE_CODES, isLanguage, primarySubtag } from './i18n';

export const GAME_TYPES = ['classical', 'rapid', 'blitz', 'bullet', 'unknown'] as const;
export const BOARD_THEMES = {
  classic: ['#b58863', '#f0d9b5'],
  blue: ['#4d81a8', '#dce8f0'],
  green: ['#538d53', '#eeeed2'],
  wood: ['#8b5a2b', '#f0c888'],
  coral: ['#c0685a', '#f0ddd5'],
  slate: ['#6a7f8e', '#c9d4da'],
} as const;
export const ACCENT_PALETTES = {
  classic: { light: '180 83 9', dark: '251 191 36' },
  blue: { light: '37 99 235', dark: '96 165 250' },
  green: { light: '5 150 105', dark: '52 211 153' },
  wood: { light: '154 52 18', dark: '251 146 60' },
  coral: { light: '225 29 72', dark: '251 113 133' },
  slate: { light: '71 85 105', dark: '148 163 184' },
} as const;
export const PIECE_SETS = ['standard', 'cburnett', 'merida'] as const;
export const FIGURINE_SETS = [
  'serif',
  'serif-outline',
  'sans',
  'sans-outline',
  'noto',
  'noto-outline',
] as const;
export const TRAINING_CATEGORIES = [
  'repertoire',
  'models',
  'endgames',
  'tactics',
  'calculation',
  'strategy',
  'analysis',
] as const;
export const MOVE_COLOR_KEYS = ['main', 'comment', 'var1', 'var2', 'var3'] as const;
// The board's size the user dragged it to: whole squares (a multiple of 8 px), from a board still
// readable to one larger than any screen; 0 means it fills the room the page gives it.
export const BOARD_SIZE = { least: 200, most: 2400, step: 8 } as const;

export interface ExternalGoal {
  id: string;
  name: string;
  target: number;
  period: 'daily' | 'weekly';
}
export interface TrainingGoals {
  daily: number;
  byCategory: Record<(typeof TRAINING_CATEGORIES)[number], number>;
  daysPerWeek: number;
  external: ExternalGoal[];
}
export interface PrepHistoryEntry {
  player: string;
  players?: string[];
  color: 'white' | 'black' | 'both';
  gameTypes: string[];
  sinceYears: number | null;
  view: 'list' | 'board' | 'summary';
  savedAt: number;
}

export interface Prefs {
  boardTheme: keyof typeof BOARD_THEMES;
  pieceSet: (typeof PIECE_SETS)[number];
  notation: 'san' | 'figurine';
  figurineSet: (typeof FIGURINE_SETS)[number];
  repMoveDepth: number;
  repTaskMinElo: number;
  repTaskMyColorOnly: boolean;
  repTaskGameTypes: string[];
  repTaskReviewImport: boolean;
  repTaskDeviationMine: boolean;
  repTaskDeviationTheirs: boolean;
  repTaskDeviationMaxMove: number;
  repTaskDeviationGameTypes: string[];
  modelTrainMaxMove: number;
  commentTextSize: number;
  clockDisplay: 'hms' | 'spent' | 'minutes';
  moveColors: Record<(typeof MOVE_COLOR_KEYS)[number], string>;
  trainingGoals: TrainingGoals;
  language: string;
  theme: 'light' | 'dark' | 'system';
  colorPalette: keyof typeof ACCENT_PALETTES;
  lichessUsernames: string[];
  chesscomUsernames: string[];
  myPlayerNames: string[];
  directePlayers: string[];
  followedPlayers: { fideId: number; name?: string }[];
  prepHistory: PrepHistoryEntry[];
  prepFirstMoves: { white: string[]; black: Record<string, string[]> };
  lichessExplorer: boolean;
  lichessCloudEval: boolean;
  engineEvalBar: boolean;
  engineContempt: boolean;
  safeDelete: boolean;
  clockSideLetter: boolean;
  showEvals: boolean;
  allInOneView: boolean;
  showBoardGlyphs: boolean;
  engineTuning: Record<string, unknown>;
  isCoach: boolean;
  userProfile: '' | 'player' | 'coach' | 'student';
  startPanel: '' | 'show' | 'hidden';
  hiddenEngines: string[];
  publicProfile: boolean;
  profileLanguages: string[];
  profileBio: Record<string, string>;
  directeHideFinished: boolean;
  directeHideEmpty: boolean;
  textAutocorrect: boolean;
  collectionViews: ('cards' | 'compact')[];
  collectionViewMode: '' | 'cards' | 'compact';
  boardSize: number;
  practiceDone: string[];
}

const emptyGoals = (): TrainingGoals => ({
  daily: 0,
  byCategory: Object.fromEntries(TRAINING_CATEGORIES.map((c) => [c, 0])) as TrainingGoals['byCategory'],
  daysPerWeek: 0,
  external: [],
});

const BASE: Prefs = {
  boardTheme: 'classic',
  pieceSet: 'standard',
  notation: 'san',
  figurineSet: 'serif',
  repMoveDepth: 10,
  repTaskMinElo: 0,
  repTaskMyColorOnly: false,
  repTaskGameTypes: [...GAME_TYPES],
  repTaskReviewImport: true,
  repTaskDeviationMine: false,
  repTaskDeviationTheirs: false,
  repTaskDeviationMaxMove: 20,
  repTaskDeviationGameTypes: [...GAME_TYPES],
  modelTrainMaxMove: 15,
  commentTextSize: 13,
  clockDisplay: 'hms',
  moveColors: { main: '', comment: '', var1: '', var2: '', var3: '' },
  trainingGoals: emptyGoals(),
  language: 'ca',
  theme: 'system',
  colorPalette: 'blue',
  lichessUsernames: [],
  chesscomUsernames: [],
  myPlayerNames: [],
  directePlayers: [],
  followedPlayers: [],
  prepHistory: [],
  prepFirstMoves: { white: [], black: {} },
  lichessExplorer: false,
  lichessCloudEval: false,
  engineEvalBar: true,
  engineContempt: false,
  safeDelete: true,
  clockSideLetter: false,
  showEvals: true,
  allInOneView: false,
  showBoardGlyphs: true,
  engineTuning: {},
  isCoach: false,
  userProfile: '',
  startPanel: '',
  hiddenEngines: [],
  publicProfile: false,
  profileLanguages: [],
  profileBio: {},
  directeHideFinished: false,
  directeHideEmpty: false,
  textAutocorrect: true,
  collectionViews: ['cards', 'compact'],
  collectionViewMode: '',
  boardSize: 0,
  practiceDone: [],
};

export function defaultPrefs(signedIn: boolean, interfaceLanguage: string): Prefs {
  const sub = primarySubtag(interfaceLanguage);
  const prefs: Prefs = structuredClone(BASE);
  if (!signedIn || !['ca', 'es', 'en'].includes(sub)) prefs.notation = 'figurine';
  if (isLanguage(interfaceLanguage)) prefs.language = interfaceLanguage;
  else if (isLanguage(sub)) prefs.language = sub;
  if (!signedIn) prefs.theme = 'light';
  return prefs;
}

// ---- cleaning ----

const REFUSE = Symbol('refuse');
type Cleaned = unknown | typeof REFUSE;

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));
const oneOf =
  (...allowed: readonly string[]) =>
  (v: unknown): Cleaned =>
    typeof v === 'string' && allowed.includes(v) ? v : REFUSE;
const bool = (v: unknown): Cleaned => (typeof v === 'boolean' ? v : REFUSE);
const flooredIn = (lo: number, hi: number) => (v: unknown) =>
  finite(v) ? clamp(Math.floor(v), lo, hi) : REFUSE;
const names = (v: unknown): Cleaned =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x.trim() !== '') : REFUSE;
const toInt = (v: unknown, hi: number) => {
  const n = Math.floor(Number(v));
  return Number.isFinite(n) ? clamp(n, 0, hi) : 0;
};

function boardSize(v: unknown): Cleaned {
  if (!finite(v) || v < 0) return REFUSE;
  if (v === 0) return 0;
  const whole = Math.floor(v / BOARD_SIZE.step) * BOARD_SIZE.step;
  return clamp(whole, BOARD_SIZE.least, BOARD_SIZE.most);
}

// Practice positions played to their goal (or to the end, for those without one): their ids, once each,
// bounded so a damaged record cannot grow without end.
const PRACTICE_ID = /^[a-z0-9_]{1,40}-[0-9]{1,3}$/;
const PRACTICE_DONE_MOST = 1000;
function practiceDone(v: unknown): Cleaned {
  if (!Array.isArray(v)) return REFUSE;
  const ids = v.filter((x): x is string => typeof x === 'string' && PRACTICE_ID.test(x));
  return [...new Set(ids)].slice(0, PRACTICE_DONE_MOST);
}

function gameTypes(v: unknown): Cleaned {
  if (!Array.isArray(v)) return REFUSE;
  const kept = GAME_TYPES.filter((g) => v.includes(g));
  return kept.length ? kept : [...GAME_TYPES];
}

function newId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid;
  const rand = Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `ext-${Date.now().toString(36)}-${rand}`;
}

export function cleanTrainingGoals(v: unknown): Cleaned {
  if (!isObj(v)) return REFUSE;
  const given = isObj(v.byCategory) ? v.byCategory : {};
  const byCategory = Object.fromEntries(
    TRAINING_CATEGORIES.map((c) => [c, toInt(given[c], 1000)]),
  ) as TrainingGoals['byCategory'];
  const sum = Object.values(byCategory).reduce((a, b) => a + b, 0);
  const used = new Set<string>();
  const external: ExternalGoal[] = [];
  for (const e of Array.isArray(v.external) ? v.external : []) {
    if (external.length >= 12) break;
    if (!isObj(e)) continue;
    const id = typeof e.id === 'string' && e.id && !used.has(e.id) ? e.id : newId();
    used.add(id);
    external.push({
      id,
      name: typeof e.name === 'string' ? e.name.slice(0, 60) : '',
      target: toInt(e.target, 100_000),
      period: e.period === 'weekly' ? 'weekly' : 'daily',
    });
  }
  return {
    daily: sum > 0 ? Math.min(sum, 7000) : toInt(v.daily, 7000),
    byCategory,
    daysPerWeek: toInt(v.daysPerWeek, 7),
    external,
  };
}

function cleanPrepHistory(v: unknown): Cleaned {
  if (!Array.isArray(v)) return REFUSE;
  const out: PrepHistoryEntry[] = [];
  for (const e of v) {
    if (out.length >= 10) break;
    if (!isObj(e) || typeof e.player !== 'string' || !e.player.trim()) continue;
    const players = Array.isArray(e.players)
      ? e.players.filter((p): p is string => typeof p === 'string' && p.trim() !== '').slice(0, 20)
      : [];
    out.push({
      player: e.player,
      ...(players.length ? { players } : {}),
      color: e.color === 'white' || e.color === 'black' ? e.color : 'both',
      gameTypes: Array.isArray(e.gameTypes)
        ? e.gameTypes.filter((g): g is string => typeof g === 'string').slice(0, 10)
        : [],
      sinceYears: finite(e.sinceYears) ? e.sinceYears : null,
      view: e.view === 'list' || e.view === 'board' ? e.view : 'summary',
      savedAt: finite(e.savedAt) ? e.savedAt : 0,
    });
  }
  return out;
}

function cleanMove(m: unknown): string | null {
  if (typeof m !== 'string') return null;
  const s = m.replace(/[!?+#]/g, '').trim();
  return /^[A-Za-z0-9]{2,6}$/.test(s) ? s : null;
}

function cleanFirstMoves(v: unknown): Cleaned {
  if (!isObj(v)) return REFUSE;
  const white: string[] = [];
  for (const m of Array.isArray(v.white) ? v.white : []) {
    const c = cleanMove(m);
    if (c && !white.includes(c) && white.length < 10) white.push(c);
  }
  const black: Record<string, string[]> = {};
  for (const [key, replies] of Object.entries(isObj(v.black) ? v.black : {})) {
    if (Object.keys(black).length >= 20) break;
    const k = cleanMove(key);
    if (!k || !Array.isArray(replies)) continue;
    const list = replies.map(cleanMove).filter((r): r is string => !!r);
    if (list.length) black[k] = list;
  }
  return { white, black };
}

export function cleanMoveColors(v: unknown): Cleaned {
  if (!isObj(v)) return REFUSE;
  return Object.fromEntries(
    MOVE_COLOR_KEYS.map((k) => {
      const c = v[k];
      return [k, typeof c === 'string' && /^#[0-9a-f]{6}$/i.test(c) ? c.toLowerCase() : ''];
    }),
  );
}

const RULES: { [K in keyof Prefs]: (v: unknown) => Cleaned } = {
  boardTheme: oneOf(...Object.keys(BOARD_THEMES)),
  pieceSet: oneOf(...PIECE_SETS),
  notation: oneOf('san', 'figurine'),
  figurineSet: oneOf(...FIGURINE_SETS),
  repMoveDepth: (v) => (finite(v) && v >= 1 ? Math.min(v, 50) : REFUSE),
  repTaskMinElo: flooredIn(0, 4000),
  repTaskMyColorOnly: bool,
  repTaskGameTypes: gameTypes,
  repTaskReviewImport: bool,
  repTaskDeviationMine: bool,
  repTaskDeviationTheirs: bool,
  repTaskDeviationMaxMove: flooredIn(0, 60),
  repTaskDeviationGameTypes: gameTypes,
  modelTrainMaxMove: (v) => (finite(v) ? clamp(Math.floor(v), 0, 200) : 15),
  commentTextSize: (v) => (finite(v) && v >= 11 ? Math.min(Math.floor(v), 24) : REFUSE),
  clockDisplay: (v) => (v === 'spent' || v === 'minutes' || v === 'hms' ? v : 'hms'),
  moveColors: cleanMoveColors,
  trainingGoals: cleanTrainingGoals,
  language: oneOf(...LANGUAGE_CODES),
  theme: oneOf('light', 'dark', 'system'),
  colorPalette: oneOf(...Object.keys(ACCENT_PALETTES)),
  lichessUsernames: names,
  chesscomUsernames: names,
  myPlayerNames: names,
  directePlayers: names,
  followedPlayers: (v) =>
    Array.isArray(v)
      ? v.flatMap((e) => {
          if (!isObj(e) || !finite(e.fideId) || Math.floor(e.fideId) <= 0) return [];
          const name = typeof e.name === 'string' && e.name.trim() ? e.name.trim() : undefined;
          return [name ? { fideId: Math.floor(e.fideId), name } : { fideId: Math.floor(e.fideId) }];
        })
      : REFUSE,
  prepHistory: cleanPrepHistory,
  prepFirstMoves: cleanFirstMoves,
  lichessExplorer: bool,
  lichessCloudEval: bool,
  engineEvalBar: bool,
  engineContempt: bool,
  safeDelete: bool,
  clockSideLetter: bool,
  showEvals: bool,
  allInOneView: bool,
  showBoardGlyphs: bool,
  engineTuning: (v) => (isObj(v) ? v : REFUSE),
  isCoach: bool,
  userProfile: oneOf('player', 'coach', 'student'),
  startPanel: oneOf('show', 'hidden'),
  hiddenEngines: (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : REFUSE),
  publicProfile: bool,
  profileLanguages: (v) => (Array.isArray(v) ? v.filter((x) => isLanguage(x)) : REFUSE),
  profileBio: (v) =>
    isObj(v)
      ? Object.fromEntries(LANGUAGE_CODES.filter((l) => typeof v[l] === 'string').map((l) => [l, v[l]]))
      : REFUSE,
  directeHideFinished: bool,
  directeHideEmpty: bool,
  textAutocorrect: bool,
  collectionViews: (v) => {
    if (!Array.isArray(v)) return REFUSE;
    const views = (['cards', 'compact'] as const).filter(
      (k) => v.includes(k) || (k === 'cards' && v.includes('grid')),
    );
    return views.length ? views : ['cards', 'compact'];
  },
  boardSize,
  practiceDone,
  collectionViewMode: (v) => (v === 'grid' || v === 'cards' ? 'cards' : v === 'compact' ? 'compact' : REFUSE),
};

// Applies each given field's rule onto `base`; fields absent from `incoming` keep their value.
export function cleanMerge(base: Prefs, incoming: unknown): Prefs {
  if (!isObj(incoming)) return base;
  const out = { ...base } as Record<string, unknown>;
  for (const [field, rule] of Object.entries(RULES)) {
    if (!(field in incoming)) continue;
    const value = (rule as (v: unknown) => Cleaned)(incoming[field]);
    if (value !== REFUSE) out[field] = value;
  }
  return out as unknown as Prefs;
}

// The record a window starts with: defaults overlaid with the stored copy as it is.
export function startRecord(stored: unknown, defaults: Prefs): Prefs {
  if (!isObj(stored)) return defaults;
  const record = { ...defaults, ...stored } as Prefs;
  const colors = cleanMoveColors(stored.moveColors);
  record.moveColors = colors === REFUSE ? defaults.moveColors : (colors as Prefs['moveColors']);
  return record;
}

// Server copy, then the cloud's, then the unsynced one: later copies win field by field.
export function mergeCopies(start: Prefs, primary: unknown, cloudCopy: unknown, unsynced: unknown): Prefs {
  return cleanMerge(cleanMerge(cleanMerge(start, primary), cloudCopy), unsynced);
}
