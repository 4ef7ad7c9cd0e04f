// The self-review checklist: sections and items (`section.item`), with their kind and options, and
// whether the item has a hint.

export type ReviewItem =
  | { id: string; kind: 'text'; hint?: true }
  | { id: string; kind: 'choice'; options: string[]; hint?: true }
  | { id: string; kind: 'multi'; options: string[]; hint?: true };

const text = (id: string, hint?: true): ReviewItem => ({ id, kind: 'text', ...(hint ? { hint } : {}) });

export const REVIEW_SECTIONS: { id: string; items: ReviewItem[] }[] = [
  { id: 'method', items: [text('noEngine', true), text('thoughts', true), text('critical', true)] },
  {
    id: 'general',
    items: [
      { id: 'feeling', kind: 'choice', options: ['wellPlayed', 'badlyPlayed', 'upsAndDowns', 'lost'] },
      text('errors'),
    ],
  },
  {
    id: 'opening',
    items: [
      text('known'),
      text('repertoire', true),
      text('pieces'),
      text('habit'),
      { id: 'rating', kind: 'choice', options: ['good', 'dubious', 'bad', 'improvised'] },
    ],
  },
  { id: 'middlegame', items: [text('plan'), text('planChange'), text('tactics'), text('learned')] },
  {
    id: 'endgame',
    items: [
      text('recognized', true),
      text('plan'),
      { id: 'activity', kind: 'choice', options: ['active', 'passive'] },
      text('comfortable'),
    ],
  },
  {
    id: 'time',
    items: [
      text('trouble', true),
      text('nonCritical'),
      text('fastImportant'),
      text('nerves'),
      text('afterError'),
      text('winning'),
      text('keyMove'),
    ],
  },
  { id: 'engine', items: [text('compare', true), text('recurring'), text('exercises', true)] },
  { id: 'reflection', items: [text('didWell'), text('different'), text('lessons', true)] },
  {
    id: 'plan',
    items: [
      {
        id: 'areas',
        kind: 'multi',
        hint: true,
        options: [
          'tactics',
          'typicalPlans',
          'myOpening',
          'basicEndgames',
          'timeManagement',
          'emotionalControl',
        ],
      },
      text('commitment'),
    ],
  },
  { id: 'questions', items: [text('coach', true)] },
];

export interface Answer {
  text?: string;
  done?: true;
  choice?: string;
  choices?: string[];
}

/** Empty members are left out, and an answer left empty is removed. */
export function setAnswer(
  answers: Record<string, Answer>,
  key: string,
  change: Omit<Partial<Answer>, 'done'> & { done?: boolean },
) {
  const merged: Record<string, unknown> = { ...answers[key], ...change };
  const clean: Answer = {};
  if (typeof merged.text === 'string' && merged.text !== '') clean.text = merged.text;
  if (merged.done === true) clean.done = true;
  if (typeof merged.choice === 'string' && merged.choice) clean.choice = merged.choice;
  if (Array.isArray(merged.choices) && merged.choices.length) clean.choices = merged.choices as string[];
  const next = { ...answers };
  if (Object.keys(clean).length) next[key] = clean;
  else delete next[key];
  return next;
}

export interface ReviewEntry {
  key: string;
  /** The checklist's item; absent for an answer to an item the checklist no longer has. */
  item?: ReviewItem;
  answer: Answer;
}

/** A record's answers in the checklist's order; answers to items it no longer has come last. */
export function reviewEntries(answers: Readonly<Record<string, Answer>>): ReviewEntry[] {
  const known: ReviewEntry[] = [];
  const seen = new Set<string>();
  for (const section of REVIEW_SECTIONS)
    for (const item of section.items) {
      const key = `${section.id}.${item.id}`;
      const answer = answers[key];
      if (!answer) continue;
      known.push({ key, item, answer });
      seen.add(key);
    }
  const rest = Object.keys(answers)
    .filter((key) => !seen.has(key))
    .sort()
    .map((key) => ({ key, answer: answers[key]! }));
  return [...known, ...rest];
}
