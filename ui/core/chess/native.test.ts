// The server runs the native library and the interface the WebAssembly build: the same requests
// must give the same answers. Runs the native `vesklar-chess run` on the requests and compares.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';
import * as chess from './index';
import { loadChessCoreForTests } from './testing';

const repo = fileURLToPath(new URL('../../../', import.meta.url));
const nativeBin = process.env.VESKLAR_CHESS_BIN ?? `${repo}build/release/chess/cli/vesklar-chess`;
const corpus = process.env.VESKLAR_CORPUS_DIR ?? `${repo}../shared/corpus`;

type Request = Record<string, unknown> & { op: string };
type Answer = Record<string, unknown>;

function viaWasm(r: Request): Answer {
  const nodes = (r.nodes ?? []) as chess.NodeRecord[];
  const start = (r.startingFen ?? null) as string | null;
  const id = r.id as string;
  try {
    switch (r.op) {
      case 'addMove':
        return chess.addMove(nodes, start, r as unknown as chess.AddMoveRequest, r.newId as string);
      case 'annotateNode':
        return chess.annotateNode(nodes, id, r.patch as chess.AnnotatePatch);
      case 'deleteNode':
        return chess.deleteNode(nodes, id);
      case 'promoteNode':
        return chess.promoteNode(nodes, id);
      case 'truncateNode':
        return chess.truncateNode(nodes, id);
      case 'truncateNodeBefore':
        return chess.truncateNodeBefore(nodes, id);
      case 'replaceMove':
        return chess.replaceMove(nodes, start, id, r as unknown as { from: string; to: string });
      case 'mergePgn': {
        let n = 0;
        const anchor = 'anchorNodeId' in r ? (r.anchorNodeId as string | null) : undefined;
        return chess.mergePgn(nodes, start, r.pgn as string, () => `m${++n}`, anchor);
      }
      case 'scratchAddMove':
        return chess.scratch.addMove(
          nodes,
          r.startFen as string,
          r as unknown as { from: string; to: string },
          r.newId as string,
        );
      case 'scratchMerge': {
        let n = 0;
        const prefix = (r.idPrefix as string | undefined) ?? 'loc-';
        return chess.scratch.merge(
          nodes,
          r.startFen as string,
          (r.anchorId as string | null | undefined) ?? null,
          r.game as chess.ScratchMergeSource,
          () => `${prefix}${++n}`,
        );
      }
      case 'writePgn':
        return { pgn: chess.writePgn(r.game as chess.GameRecord, nodes) };
      case 'readPgn': {
        const g = chess.readPgn(r.pgn as string);
        return g ? { startingComment: g.startingComment, headers: g.headers, nodes: g.nodes } : {};
      }
      case 'engineLinesToPgn':
        return { pgn: chess.engineLinesToPgn(r.fen as string, r.lines as string[][]) };
      case 'validateFen':
        return chess.validateFen(r.fen as string);
      case 'legalMoves': {
        const game = new chess.Chess(r.fen as string);
        const moves = game.moves();
        game.dispose();
        return { moves };
      }
      case 'nullMovePosition':
        return { fen: chess.nullMovePosition(r.fen as string) };
      case 'sanEquivalent':
        return { match: chess.sanEquivalent(r.played as string, r.expected as string) };
      case 'fenHash':
        return { hash: chess.fenHash(r.fen as string) };
      case 'perft':
        return { nodes: chess.perft(r.fen as string, r.depth as number) };
      case 'forcedMate':
        try {
          const q = r as Request & { fen: string; maxMoves: number; budget?: number; firstMove?: string };
          return chess.forcedMate(q.fen, q.maxMoves, q.budget, q.firstMove);
        } catch (e) {
          return { error: (e as Error).message };
        }
    }
  } catch (e) {
    if (e instanceof chess.TreeOperationError) {
      const error: Answer = { code: e.code, message: e.message };
      if (e.siblingId) error.siblingId = e.siblingId;
      return { error };
    }
    throw e;
  }
  throw new Error(`no such operation ${r.op}`);
}

// The native reader answers the /open-pgn form; compare the parts both forms share.
function comparable(op: string, answer: Answer): Answer {
  if (op !== 'readPgn' || !Array.isArray(answer.nodes)) return answer;
  return {
    startingComment: answer.startingComment,
    headers: answer.headers,
    nodes: (answer.nodes as Answer[]).map((n) => {
      const copy = { ...n };
      delete copy.fenHash;
      return copy;
    }),
  };
}

function scenario(): Request[] {
  const requests: Request[] = [];
  let nodes: chess.NodeRecord[] = [];
  const step = (r: Request) => {
    requests.push({ ...r, nodes });
    const answer = viaWasm({ ...r, nodes });
    if (Array.isArray(answer.nodes) && r.op !== 'readPgn') nodes = answer.nodes as chess.NodeRecord[];
  };
  step({ op: 'addMove', from: 'e2', to: 'e4', newId: 'a1' });
  step({ op: 'addMove', parentId: 'a1', from: 'e7', to: 'e5', newId: 'a2' });
  step({ op: 'addMove', parentId: 'a2', from: 'g1', to: 'f3', newId: 'a3' });
  step({ op: 'addMove', parentId: 'a2', from: 'f2', to: 'f4', newId: 'a4' });
  step({ op: 'addMove', parentId: 'a1', from: 'e7', to: 'e5', newId: 'a5' });
  step({ op: 'addMove', parentId: 'a1', from: 'e7', to: 'e5', duplicate: true, newId: 'a6' });
  step({ op: 'addMove', parentId: 'a3', from: 'b8', to: 'c6', asAnalysis: true, newId: 'a7' });
  step({ op: 'addMove', parentId: 'nope', from: 'b8', to: 'c6', newId: 'x' });
  step({ op: 'addMove', parentId: 'a3', from: 'b8', to: 'b5', newId: 'x' });
  step({
    op: 'annotateNode',
    id: 'a1',
    patch: {
      nag: 1,
      commentAfter: 'Best by test',
      clk: 5405.5,
      nag3: 140,
      boardAnnotations: { arrows: [['e2', 'e4', '#ff0000']], squares: { e4: 'G' } },
      commentColors: { before: '#00ff00' },
    },
  });
  step({
    op: 'mergePgn',
    pgn: '1. e4 e5 2. Nf3 Nc6 (2... d6 {Philidor} 3. d4) 3. Bb5 a6 $14 4. Ba4 {[%clk 0:10:00] Spanish}',
    anchorNodeId: 'a2',
  });
  step({ op: 'mergePgn', pgn: '1. d4 d5', anchorNodeId: null });
  step({ op: 'mergePgn', pgn: '{start} 1. e4 c5 2. Nf3 d6 3. d4' });
  step({ op: 'promoteNode', id: 'a7' });
  step({ op: 'promoteNode', id: 'a4' });
  step({ op: 'promoteNode', id: 'a4' });
  step({ op: 'replaceMove', id: 'a4', from: 'd2', to: 'd4' });
  step({ op: 'replaceMove', id: 'a4', from: 'g1', to: 'f3' });
  step({ op: 'replaceMove', id: 'a4', from: 'a2', to: 'a6' });
  step({ op: 'truncateNode', id: 'a3' });
  step({ op: 'truncateNodeBefore', id: 'a2' });
  step({ op: 'deleteNode', id: 'a3' });
  step({ op: 'deleteNode', id: 'gone' });
  step({ op: 'writePgn', game: { white: 'A "x"', black: 'B', gameDate: '2024-01-02', result: '1-0' } });

  // The analysis board's own tree, and games merged into it as readPgn reads them (offline) and as
  // /open-pgn answers them (rootFen).
  let board: chess.NodeRecord[] = [];
  const onBoard = (r: Request) => {
    requests.push({ ...r, nodes: board });
    const answer = viaWasm({ ...r, nodes: board });
    if (Array.isArray(answer.nodes)) board = answer.nodes as chess.NodeRecord[];
  };
  const startFen = chess.START_FEN;
  onBoard({ op: 'scratchAddMove', startFen, from: 'e2', to: 'e4', newId: 'loc-1' });
  onBoard({ op: 'scratchAddMove', startFen, parentId: 'loc-1', from: 'e7', to: 'e5', newId: 'loc-2' });
  onBoard({ op: 'scratchAddMove', startFen, parentId: 'loc-1', from: 'e7', to: 'e6', newId: 'loc-3' });
  const spanish = chess.readPgn(
    '1. e4 {King pawn} e5 $1 2. Nf3 $1 (2. f4 exf4 {[%clk 0:05:00]}) Nc6 3. Bb5 a6 $14',
  );
  onBoard({ op: 'scratchMerge', startFen, anchorId: 'loc-2', game: spanish, idPrefix: 'loc-m' });
  onBoard({ op: 'scratchMerge', startFen, anchorId: null, game: spanish, idPrefix: 'loc-n' });
  const fromE4 = chess.readPgn(
    '[FEN "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"]\n\n1... c5 2. Nf3 d6',
  );
  onBoard({
    op: 'scratchMerge',
    startFen,
    anchorId: 'loc-1',
    game: { rootFen: fromE4?.startingFen, nodes: fromE4?.nodes },
    idPrefix: 'loc-p',
  });
  const elsewhere = chess.readPgn('[FEN "4k3/8/8/8/8/8/8/4K3 w - - 0 1"]\n\n1. Kd2 Kd7');
  onBoard({ op: 'scratchMerge', startFen, anchorId: 'loc-3', game: elsewhere });
  onBoard({ op: 'scratchMerge', startFen, anchorId: 'gone', game: spanish });
  for (const fen of [
    'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1',
    'r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1',
    '8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1',
  ]) {
    step({ op: 'perft', fen, depth: 3 });
    step({ op: 'legalMoves', fen });
    step({ op: 'nullMovePosition', fen });
    step({ op: 'fenHash', fen });
  }
  for (const fen of [
    'x',
    '8/8/8/8/8/8/8/8 w - - 0 1',
    'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e3 0 1',
  ])
    step({ op: 'validateFen', fen });
  step({ op: 'engineLinesToPgn', fen: chess.START_FEN, lines: [['e2e4', 'e7e5'], ['d2d4']] });
  step({ op: 'sanEquivalent', played: 'Nd2', expected: 'Nbd2+' });
  const legacy = 'r5k1/5Npp/8/8/2Q5/8/8/7K w - - 0 1';
  for (const [fen, maxMoves, budget, firstMove] of [
    ['6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1', 1], // mate in one
    ['2r3k1/5ppp/8/8/8/8/4QPPP/4R1K1 w - - 0 1', 2], // queen sacrifice, mate in two
    ['2r3k1/5ppp/8/8/8/8/4QPPP/4R1K1 w - - 0 1', 1], // its checks do not mate at once
    ['k7/8/2K5/8/8/8/8/7R w - - 0 1', 2], // a quiet first move
    [legacy, 3], // mate in three
    [legacy, 3, undefined, 'Nh6'], // does this move force mate?
    [legacy, 3, undefined, 'c4c8'], // a check that does not
    [legacy, 3, 100], // budget out
    ['7k/5Q2/6K1/8/8/8/8/8 b - - 0 1', 2], // stalemated
    ['7k/8/5QK1/8/8/8/8/8 w - - 0 1', 2, 1000, 'Qf7'], // stalemating is no mate
    ['k7/8/8/8/8/2K5/8/1R6 w - - 0 1', 6], // mate in six: the budget runs out
    ['x', 2],
    [legacy, 0],
    [legacy, 3, 0],
    [legacy, 3, 100, 'Qxa8'],
  ] as [string, number, number?, string?][])
    step({ op: 'forcedMate', fen, maxMoves, budget, firstMove });
  for (const file of ['Carlsen8games.pgn', 'Philidor.pgn', 'tatamast22.pgn'])
    step({ op: 'readPgn', pgn: readFileSync(`${corpus}/${file}`, 'utf8') });
  return requests;
}

describe('native library and WebAssembly module', () => {
  beforeAll(loadChessCoreForTests);

  it('give the same answers to the same requests', () => {
    if (!existsSync(nativeBin))
      throw new Error(
        `native vesklar-chess not found at ${nativeBin}: build it (make native) or set VESKLAR_CHESS_BIN`,
      );
    const requests = scenario();
    const output = execFileSync(nativeBin, ['run'], {
      input: requests.map((r) => JSON.stringify(r)).join('\n'),
      maxBuffer: 256 << 20,
    }).toString();
    const native = output.trimEnd().split('\n');
    expect(native).toHaveLength(requests.length);
    requests.forEach((r, i) => {
      const expected = comparable(r.op, JSON.parse(native[i] ?? 'null') as Answer);
      expect({ op: r.op, i, answer: comparable(r.op, viaWasm(r)) }).toEqual({
        op: r.op,
        i,
        answer: expected,
      });
    });
  });
});
