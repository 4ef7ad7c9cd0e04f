// The welcome assistant's steps and the answers it sends: pure rules, apart from the page that draws them.
import type { FidePlayer } from '../../core/api/misc';
import type { PIECE_SETS, BOARD_THEMES } from '../../core/prefs';

// Where a window notes that its user skipped the assistant on a server that cannot record it.
export const WELCOME_SKIPPED_KEY = 'vkWelcomeSkipped';

export const STEPS = ['role', 'look', 'fide', 'accounts', 'goals'] as const;
export type Step = (typeof STEPS)[number];

export const ROLES = ['player', 'coach', 'student'] as const;
export type Role = (typeof ROLES)[number];

export const GOALS = ['openings', 'tactics', 'endgames', 'strategy', 'calculation', 'analysis'] as const;
export type Goal = (typeof GOALS)[number];

// Text paths the page builds from the values above.
export const BUILT_TEXT_PATHS = [
  ...STEPS.map((s) => `onboarding.${s}.title`),
  ...ROLES.flatMap((r) => [`onboarding.role.${r}`, `onboarding.role.${r}Hint`]),
  ...GOALS.map((g) => `onboarding.goals.${g}`),
];

export interface AssistantState {
  role: Role | null;
  language: string;
  boardTheme: keyof typeof BOARD_THEMES;
  pieceSet: (typeof PIECE_SETS)[number];
  /** Whether the user changed the look here: otherwise the settings they may have elsewhere stay. */
  lookChanged: boolean;
  /** The player the user confirmed with "This is me"; null when none. */
  me: FidePlayer | null;
  lichess: string;
  chesscom: string;
  goals: Goal[];
}

const MOST_NAMES = 20;
const LONGEST_NAME = 80;

/** Account names typed in one field: separated by commas, semicolons or spaces; blanks and repeats dropped. */
export function splitNames(text: string): string[] {
  const out: string[] = [];
  for (const name of text.split(/[,;\s]+/)) {
    const trimmed = name.trim().slice(0, LONGEST_NAME);
    if (trimmed && !out.some((n) => n.toLowerCase() === trimmed.toLowerCase())) out.push(trimmed);
  }
  return out.slice(0, MOST_NAMES);
}

/** What the user typed as a FIDE ID, or null when it cannot be one (up to 10 digits, not all zeros). */
export function fideIdFrom(text: string): string | null {
  const id = text.trim();
  return /^\d{1,10}$/.test(id) && /[1-9]/.test(id) ? id : null;
}

/** The answers sent at the end: only what the user answered, so that nothing unknown overwrites a setting. */
export function answersOf(state: AssistantState): Record<string, unknown> {
  const answers: Record<string, unknown> = state.lookChanged
    ? { language: state.language, boardTheme: state.boardTheme, pieceSet: state.pieceSet }
    : {};
  if (state.role) answers.role = state.role;
  if (state.me) {
    answers.fideId = state.me.fideId;
    answers.fideName = state.me.name;
  }
  const lichess = splitNames(state.lichess);
  if (lichess.length) answers.lichessUsernames = lichess;
  const chesscom = splitNames(state.chesscom);
  if (chesscom.length) answers.chesscomUsernames = chesscom;
  if (state.goals.length) answers.goals = GOALS.filter((g) => state.goals.includes(g));
  return answers;
}

/** The step after (+1) or before (-1) the given one; null past either end. */
export function stepAfter(step: Step, direction: 1 | -1): Step | null {
  return STEPS[STEPS.indexOf(step) + direction] ?? null;
}
