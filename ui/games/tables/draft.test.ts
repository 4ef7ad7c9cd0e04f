// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { START_FEN } from '../../core/chess';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { annotate, emptyState, playMove, type TablesState } from './boardState';
import { DRAFT_KEY, draftOf, openingFor, readDraft, validDraft, writeDraft } from './draft';

beforeAll(loadChessCoreForTests);
beforeEach(() => sessionStorage.clear());

const OTHER = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1';
const withE4 = (entry: string = START_FEN): TablesState =>
  playMove(emptyState(entry, false), { from: 'e2', to: 'e4' }, 'e4');

describe('a stored draft', () => {
  const good = () => draftOf(playMove(withE4(), { from: 'e7', to: 'e5' }, 'e5'));
  it('restores what was written', () => {
    const s = { ...withE4(), flipped: true, white: 'Anna', meta: { site: 'Girona' } };
    writeDraft(s);
    expect(openingFor(START_FEN, false, readDraft())).toEqual({ kind: 'restore', state: s });
    // Annotations come back as they were; the empty members the draft leaves out come back empty.
    const e5 = playMove(s, { from: 'e7', to: 'e5' }, 'e5');
    const annotated = annotate(e5, e5.currentId!, {
      nag: 1,
      nag2: null,
      commentAfter: 'A classic',
      boardAnnotations: { arrows: [['g1', 'f3', '#34c759']], squares: {} },
    });
    writeDraft(annotated);
    const stored = JSON.parse(sessionStorage.getItem(DRAFT_KEY)!) as { nodes: Record<string, unknown>[] };
    expect(stored.nodes[0]).not.toHaveProperty('commentBefore');
    expect(stored.nodes[0]).not.toHaveProperty('tags');
    expect(openingFor(START_FEN, false, readDraft())).toEqual({ kind: 'restore', state: annotated });
  });

  it.each<[string, (d: Record<string, unknown>) => unknown]>([
    ['not an object', () => 'draft'],
    ['another version', (d) => ({ ...d, v: 2 })],
    ['no entry position', (d) => ({ ...d, entryFen: undefined })],
    ['a start that is not text', (d) => ({ ...d, rootFen: 5 })],
    ['nodes that are not a list', (d) => ({ ...d, nodes: {} })],
    ['a node without its SAN', (d) => ({ ...d, nodes: [{ ...(d.nodes as object[])[0], moveSan: null }] })],
    ['a parent that is not there', (d) => ({ ...d, nodes: [(d.nodes as object[])[1]] })],
    ['a current move that is not there', (d) => ({ ...d, currentId: 'loc-40' })],
    ['a start the rules cannot load', (d) => ({ ...d, rootFen: 'pieces everywhere' })],
    [
      'a node whose position does not load',
      (d) => ({ ...d, nodes: [{ ...(d.nodes as object[])[0], fen: 'x' }] }),
    ],
  ])('is ignored with %s', (_, spoil) => {
    const spoiled = spoil(good() as unknown as Record<string, unknown>);
    expect(validDraft(spoiled)).toBeNull();
    sessionStorage.setItem(DRAFT_KEY, JSON.stringify(spoiled));
    expect(openingFor(START_FEN, false, readDraft()).kind).toBe('empty');
  });

  it('that is not JSON opens an empty board', () => {
    sessionStorage.setItem(DRAFT_KEY, '{"v":1,');
    expect(openingFor(START_FEN, true, readDraft())).toEqual({
      kind: 'empty',
      state: emptyState(START_FEN, true),
    });
  });

  it('is accepted with its optional members left out', () => {
    const d = good();
    expect(validDraft({ v: 1, entryFen: d.entryFen, rootFen: d.rootFen, nodes: d.nodes })).not.toBeNull();
  });
});

describe('another entry position', () => {
  it('asks before the earlier analysis is replaced, and the empty board does not remove it', () => {
    writeDraft(withE4(START_FEN));
    const opening = openingFor(OTHER, true, readDraft());
    expect(opening.kind).toBe('ask');
    if (opening.kind !== 'ask') return;
    expect(opening.earlier.entryFen).toBe(START_FEN);
    expect(opening.state).toEqual(emptyState(OTHER, true));
    // The new board's first writes are of an empty board: the earlier draft stays.
    writeDraft(opening.state);
    expect(readDraft()?.entryFen).toBe(START_FEN);
  });

  it('asks for headers alone too', () => {
    writeDraft({ ...emptyState(START_FEN, false), meta: { annotator: 'Pau' } });
    expect(openingFor(OTHER, false, readDraft()).kind).toBe('ask');
  });

  it('does not ask for a draft with nothing in it', () => {
    sessionStorage.setItem(DRAFT_KEY, JSON.stringify(draftOf(emptyState(START_FEN, false))));
    expect(openingFor(OTHER, false, readDraft()).kind).toBe('empty');
  });

  it('an emptied board removes its own draft only', () => {
    writeDraft(withE4());
    writeDraft(emptyState(START_FEN, false));
    expect(sessionStorage.getItem(DRAFT_KEY)).toBeNull();
  });
});
