// The practice catalogue: themed positions to play against the engine, compiled into the play chunk.
// Each theme lists its positions either as piece lists or as moves from the start; they are built
// into FENs once, with the chess core (load it first: chessCoreReady()).
import catalogueData from '../../../data/practice/positions.json';
import themeTextsData from '../../../data/practice/texts.json';
import { Chess, chessCoreLoaded, chessCoreReady, validateFen } from '../../core/chess';
import { isLanguage, primarySubtag } from '../../core/i18n';

export const PRACTICE_CATEGORIES = [
  'game',
  'mates',
  'pawns',
  'rooks',
  'minor',
  'queens',
  'middlegame',
] as const;
export type PracticeCategory = (typeof PRACTICE_CATEGORIES)[number];
export const PRACTICE_GOALS = ['win', 'draw', 'play'] as const;
export type PracticeGoal = (typeof PRACTICE_GOALS)[number];
export type PracticeSide = 'w' | 'b';
export const PRACTICE_LEVELS = [1, 2, 3, 4, 5] as const;

interface Overrides {
  /** The side the user plays; default the side to move. */
  side?: PracticeSide;
  level?: number;
}
export interface PieceListDefinition extends Overrides {
  /** White's and Black's pieces: "Ke1 Qd1". */
  w: string;
  b: string;
  turn?: PracticeSide;
  goal?: PracticeGoal;
}
export interface MovesDefinition extends Overrides {
  /** SAN moves from the standard start; empty for the start itself. */
  moves: string;
}
export type PositionDefinition = PieceListDefinition | MovesDefinition;

export interface ThemeDefinition {
  id: string;
  category: PracticeCategory;
  level: number;
  goal: PracticeGoal;
  positions: PositionDefinition[];
}

export interface PracticePosition {
  /** Theme key, "-" and n: "kq_k-1". */
  id: string;
  theme: string;
  category: PracticeCategory;
  level: number;
  goal: PracticeGoal;
  fen: string;
  side: PracticeSide;
  /** 1-based index within its theme. */
  n: number;
}

export interface PracticeTheme {
  id: string;
  category: PracticeCategory;
  level: number;
  goal: PracticeGoal;
  /** Positions the theme offers (those that built). */
  count: number;
}

export interface ThemeText {
  title: string;
  hint: string;
}
type ThemeTexts = Record<string, Partial<Record<string, ThemeText>>>;

const THEMES = (catalogueData as { themes: ThemeDefinition[] }).themes;

const TEXTS = themeTextsData as ThemeTexts;

export class PracticeDataError extends Error {}

const FILES = 'abcdefgh';

/** The FEN of a piece-list definition: the pieces on an empty board, no castling or en passant. */
export function piecesFen(white: string, black: string, turn: PracticeSide = 'w'): string {
  const board: (string | null)[][] = Array.from({ length: 8 }, () => Array<string | null>(8).fill(null));
  const place = (list: string, upper: boolean) => {
    for (const token of list.split(/\s+/).filter(Boolean)) {
      const match = /^([KQRBNP])([a-h])([1-8])$/.exec(token);
      if (!match) throw new PracticeDataError('peça mal escrita: ' + token);
      const file = FILES.indexOf(match[2]!);
      const rank = Number(match[3]) - 1;
      const row = board[7 - rank]!;
      if (row[file]) throw new PracticeDataError('casella repetida: ' + token);
      row[file] = upper ? match[1]! : match[1]!.toLowerCase();
    }
  };
  place(white, true);
  place(black, false);
  const placement = board
    .map((row) => {
      let text = '';
      let empty = 0;
      for (const square of row) {
        if (!square) {
          empty += 1;
          continue;
        }
        if (empty) text += String(empty);
        empty = 0;
        text += square;
      }
      return empty ? text + String(empty) : text;
    })
    .join('/');
  return `${placement} ${turn} - - 0 1`;
}

/** The FEN after SAN moves from the standard start, as the rules give it. */
export function movesFen(moves: string): string {
  const game = new Chess();
  try {
    for (const san of moves.split(/\s+/).filter(Boolean)) game.move(san);
    return game.fen();
  } finally {
    game.dispose();
  }
}

function isPieceList(definition: PositionDefinition): definition is PieceListDefinition {
  return 'w' in definition || 'b' in definition;
}

/** One definition's record; throws PracticeDataError or the chess core's error when it cannot be built. */
export function buildPosition(
  theme: ThemeDefinition,
  definition: PositionDefinition,
  n: number,
): PracticePosition {
  let fen: string;
  let goal = theme.goal;
  if (isPieceList(definition)) {
    if (definition.turn !== undefined && definition.turn !== 'w' && definition.turn !== 'b')
      throw new PracticeDataError('torn mal escrit: ' + String(definition.turn));
    fen = piecesFen(definition.w ?? '', definition.b ?? '', definition.turn);
    const checked = validateFen(fen);
    if (!checked.ok) throw new PracticeDataError(checked.error ?? 'FEN');
    goal = definition.goal ?? goal;
  } else {
    fen = movesFen(definition.moves ?? '');
  }
  const side = definition.side ?? (fen.split(' ')[1] as PracticeSide);
  if (side !== 'w' && side !== 'b') throw new PracticeDataError('costat mal escrit: ' + String(side));
  const level = definition.level ?? theme.level;
  if (!(PRACTICE_LEVELS as readonly number[]).includes(level))
    throw new PracticeDataError('nivell mal escrit: ' + String(level));
  if (!PRACTICE_GOALS.includes(goal)) throw new PracticeDataError('objectiu mal escrit: ' + String(goal));
  return {
    id: `${theme.id}-${n}`,
    theme: theme.id,
    category: theme.category,
    level,
    goal,
    fen,
    side,
    n,
  };
}

/** Every theme's positions in catalogue order; a definition that fails to build is left out. */
export function buildPracticePositions(themes: readonly ThemeDefinition[]): PracticePosition[] {
  const positions: PracticePosition[] = [];
  for (const theme of themes) {
    theme.positions.forEach((definition, index) => {
      try {
        positions.push(buildPosition(theme, definition, index + 1));
      } catch (e) {
        console.error(`practice position ${theme.id}-${index + 1}:`, e instanceof Error ? e.message : e);
      }
    });
  }
  return positions;
}

let built: PracticePosition[] | null = null;
let byId: Map<string, PracticePosition> | null = null;

/** The catalogue's positions, built on first use (the chess core must be loaded). */
export function practicePositions(): readonly PracticePosition[] {
  // Built without the core, every definition would fail and the catalogue would stay empty.
  if (!built && !chessCoreLoaded()) throw new Error('practice catalogue: the chess core is not loaded yet');
  built ??= buildPracticePositions(THEMES);
  return built;
}

/** The positions once the chess core is loaded. */
export async function practicePositionsReady(): Promise<readonly PracticePosition[]> {
  await chessCoreReady();
  return practicePositions();
}

export function findPracticePosition(id: string): PracticePosition | undefined {
  byId ??= new Map(practicePositions().map((p) => [p.id, p]));
  return byId.get(id);
}

/** The themes in catalogue order with the number of positions each offers. */
export function practiceThemes(): PracticeTheme[] {
  const counts = new Map<string, number>();
  for (const p of practicePositions()) counts.set(p.theme, (counts.get(p.theme) ?? 0) + 1);
  return THEMES.map(({ id, category, level, goal }) => ({
    id,
    category,
    level,
    goal,
    count: counts.get(id) ?? 0,
  }));
}

/** The texts' language for an interface language: its base code when the texts have it, else Catalan. */
export function practiceTextLanguage(language: string): string {
  const base = primarySubtag(language);
  return isLanguage(base) ? base : 'ca';
}

/** A theme's title and hint; a theme without texts in that language shows its key and no hint. */
export function themeTexts(key: string, language: string, texts: ThemeTexts = TEXTS): ThemeText {
  return texts[key]?.[practiceTextLanguage(language)] ?? { title: key, hint: '' };
}
