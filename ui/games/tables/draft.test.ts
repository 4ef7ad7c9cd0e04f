// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { readPgn, scratch, START_FEN, type NodeRecord } from '../../core/chess';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { annotate, emptyState, playMove, type TablesState } from './boardState';
import { DRAFT_KEY, draftOf, openingFor, readDraft, validDraft, writeDraft, type StoredMove } from './draft';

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
    // Stored are the moves and what was said about them, not the positions they lead to.
    const text = sessionStorage.getItem(DRAFT_KEY)!;
    expect(text).not.toContain(annotated.nodes[1]!.fen);
    expect((JSON.parse(text) as { moves: StoredMove[] }).moves).toEqual([
      ['loc-1', null, 'e2e4', 0, 1],
      [
        'loc-2',
        'loc-1',
        'e7e5',
        0,
        1,
        {
          nag: 1,
          commentAfter: 'A classic',
          boardAnnotations: { arrows: [['g1', 'f3', '#34c759']], squares: {} },
        },
      ],
    ]);
    expect(openingFor(START_FEN, false, readDraft())).toEqual({ kind: 'restore', state: annotated });
  });

  it('keeps the stored game a live class names, and only a game id', () => {
    const loaded = { ...withE4(), gameId: '42' };
    writeDraft(loaded);
    expect(openingFor(START_FEN, false, readDraft())).toEqual({ kind: 'restore', state: loaded });
    sessionStorage.setItem(DRAFT_KEY, JSON.stringify({ ...draftOf(loaded), gameId: '42 OR 1=1' }));
    const restored = openingFor(START_FEN, false, readDraft());
    expect(restored.kind === 'restore' && restored.state.gameId).toBeFalsy();
  });

  // Every node comes back as the board held it: castling, promotion, variations, comments, the
  // pasted PGN's evaluations and clocks, and a start other than the standard one.
  it.each<[string, () => TablesState]>([
    [
      'twenty pasted games with variations and comments',
      () => {
        const games = readFileSync('e2e/fixtures/capablanca-sample.pgn', 'utf8').split(/\n(?=\[Event )/);
        let nodes: NodeRecord[] = [];
        let n = 0;
        for (const pgn of games.slice(0, 20)) {
          const game = readPgn(pgn);
          if (game) nodes = scratch.merge(nodes, START_FEN, null, game, () => `loc-${++n}`).nodes;
        }
        expect(nodes.length).toBeGreaterThan(500);
        return { ...emptyState(START_FEN, false), nodes, currentId: nodes[nodes.length - 1]!.id };
      },
    ],
    [
      'castling both ways and an under-promotion from a set position',
      () => {
        let s = emptyState('r3k2r/P7/8/8/8/8/8/R3K2R w KQkq - 0 12', true);
        s = playMove(s, { from: 'e1', to: 'g1' }, 'O-O');
        s = playMove(s, { from: 'e8', to: 'c8' }, 'O-O-O');
        s = playMove(s, { from: 'a7', to: 'a8', promotion: 'n' }, 'a8=N');
        s = { ...s, currentId: null };
        return playMove(s, { from: 'e1', to: 'c1' }, 'O-O-O');
      },
    ],
    [
      'a null move from a pasted game',
      () => {
        const game = readPgn('[White "A"]\n\n1. e4 -- 2. d4 *')!;
        let n = 0;
        const { nodes } = scratch.merge([], START_FEN, null, game, () => `loc-${++n}`);
        // Its squares say nothing: it comes back as a null move without them.
        return {
          ...emptyState(START_FEN, false),
          nodes: nodes.map((node) =>
            node.moveUci === '0000' ? { ...node, fromSquare: undefined, toSquare: undefined } : node,
          ),
        };
      },
    ],
  ])('keeps %s', (_what, make) => {
    const s = make();
    writeDraft(s);
    const restored = openingFor(s.entryFen, false, readDraft());
    expect(restored.kind).toBe('restore');
    expect(restored.state.nodes).toEqual(s.nodes);
    expect(restored.state.currentId).toBe(s.currentId);
  });

  // A draft written before the moves were stored alone: every node whole.
  const oldDraft = () => {
    const s = playMove(withE4(), { from: 'e7', to: 'e5' }, 'e5');
    return { v: 1, entryFen: s.entryFen, rootFen: s.startFen, nodes: s.nodes, currentId: s.currentId };
  };
  it('of the earlier kind, every node whole, still restores', () => {
    const d = oldDraft();
    sessionStorage.setItem(DRAFT_KEY, JSON.stringify(d));
    const opening = openingFor(START_FEN, false, readDraft());
    expect(opening.kind).toBe('restore');
    expect(opening.state.nodes).toEqual(d.nodes);
    expect(opening.state.currentId).toBe('loc-2');
  });

  const moves = (d: Record<string, unknown>) => d.moves as StoredMove[];
  type Spoil = (d: Record<string, unknown>) => unknown;
  const spoiled: [string, () => object, Spoil][] = [
    ...(
      [
        ['not an object', () => 'draft'],
        ['an unknown version', (d) => ({ ...d, v: 3 })],
        ['no entry position', (d) => ({ ...d, entryFen: undefined })],
        ['a start that is not text', (d) => ({ ...d, rootFen: 5 })],
        ['moves that are not a list', (d) => ({ ...d, moves: {} })],
        ['a move that is not a list', (d) => ({ ...d, moves: [{ id: 'loc-1' }] })],
        ['a move that is not legal', (d) => ({ ...d, moves: [['loc-1', null, 'e2e5', 0, 1]] })],
        ['a move that does not read', (d) => ({ ...d, moves: [['loc-1', null, 'pawn four', 0, 1]] })],
        ['a parent that is not there', (d) => ({ ...d, moves: [moves(d)[1]] })],
        ['a repeated id', (d) => ({ ...d, moves: [moves(d)[0], ['loc-1', 'loc-1', 'e7e5', 0, 1]] })],
        [
          'parents in a loop',
          () => ({
            ...draftOf(withE4()),
            moves: [
              ['a', 'b', 'e2e4', 0, 1],
              ['b', 'a', 'e7e5', 0, 1],
            ],
          }),
        ],
        ['a negative place among siblings', (d) => ({ ...d, moves: [['loc-1', null, 'e2e4', -1, 1]] })],
        ['notes of the wrong kind', (d) => ({ ...d, moves: [['loc-1', null, 'e2e4', 0, 1, { nag: '!' }]] })],
        ['a current move that is not there', (d) => ({ ...d, currentId: 'loc-40' })],
        ['a start the rules cannot load', (d) => ({ ...d, rootFen: 'pieces everywhere' })],
      ] as [string, Spoil][]
    ).map(([what, spoil]): [string, () => object, Spoil] => [what, good, spoil]),
    ...(
      [
        ['not an object', () => 'draft'],
        ['another version', (d) => ({ ...d, v: 3 })],
        ['no entry position', (d) => ({ ...d, entryFen: undefined })],
        ['a start that is not text', (d) => ({ ...d, rootFen: 5 })],
        ['nodes that are not a list', (d) => ({ ...d, nodes: {} })],
        [
          'a node without its SAN',
          (d) => ({ ...d, nodes: [{ ...(d.nodes as object[])[0], moveSan: null }] }),
        ],
        ['a parent that is not there', (d) => ({ ...d, nodes: [(d.nodes as object[])[1]] })],
        ['a current move that is not there', (d) => ({ ...d, currentId: 'loc-40' })],
        ['a start the rules cannot load', (d) => ({ ...d, rootFen: 'pieces everywhere' })],
        [
          'a node whose position does not load',
          (d) => ({ ...d, nodes: [{ ...(d.nodes as object[])[0], fen: 'x' }] }),
        ],
      ] as [string, Spoil][]
    ).map(([what, spoil]): [string, () => object, Spoil] => [`the earlier kind, ${what}`, oldDraft, spoil]),
  ];
  it.each(spoiled)('is ignored with %s', (_, make, spoil) => {
    const draft = spoil(make() as Record<string, unknown>);
    expect(validDraft(draft)).toBeNull();
    sessionStorage.setItem(DRAFT_KEY, JSON.stringify(draft));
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
    expect(validDraft({ v: 2, entryFen: d.entryFen, rootFen: d.rootFen, moves: d.moves })).not.toBeNull();
    const old = oldDraft();
    expect(
      validDraft({ v: 1, entryFen: old.entryFen, rootFen: old.rootFen, nodes: old.nodes }),
    ).not.toBeNull();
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
