// Pasting a game into the board: the server reads the PGN (the chess core reads it when no server
// answers, so the board pastes offline too) and the scratch merge joins it to the board's tree.
import { useCallback, useRef, useState } from 'react';
import { openPgn } from '../../core/api/index';
import { isApiError } from '../../core/apiError';
import { readPgn, scratch, TreeOperationError, type PgnNode } from '../../core/chess';
import { useT } from '../../core/i18n';
import { showNotice } from '../../core/notices';
import { nextLocalId, type TablesState } from './boardState';

/** A read game as the board takes it: its start, its moves and the three names the board shows. */
export interface PastedGame {
  rootFen: string;
  nodes: PgnNode[];
  white: string;
  black: string;
  event: string;
}

export type PasteResult =
  { ok: true; state: TablesState; created: number; updated: number } | { ok: false; reason: 'noPlace' };

/** Merges at the current node, or on an empty board from the game's own start. */
export function mergePasted(s: TablesState, game: PastedGame): PasteResult {
  const empty = s.nodes.length === 0;
  const startFen = empty ? game.rootFen : s.startFen;
  let counter = Number(nextLocalId(s.nodes).slice(4));
  try {
    const merged = scratch.merge(
      s.nodes,
      startFen,
      empty ? null : s.currentId,
      { rootFen: game.rootFen, nodes: game.nodes },
      () => `loc-${counter++}`,
    );
    const state: TablesState = empty
      ? {
          ...s,
          startFen,
          nodes: merged.nodes,
          currentId: null,
          white: s.white || game.white,
          black: s.black || game.black,
          event: s.event || game.event,
        }
      : { ...s, nodes: merged.nodes };
    return { ok: true, state, created: merged.created, updated: merged.updated };
  } catch (e) {
    if (e instanceof TreeOperationError && e.code === 'position_not_in_pgn')
      return { ok: false, reason: 'noPlace' };
    throw e;
  }
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The first game of the text: the server's reading, else the core's when no answer came. */
export async function readPasted(pgn: string): Promise<PastedGame | null> {
  try {
    const answer = (await openPgn(pgn)) as { games?: Record<string, unknown>[] } | null;
    const g = answer?.games?.[0];
    if (!g || typeof g.rootFen !== 'string' || !g.rootFen) return null;
    return {
      rootFen: g.rootFen,
      nodes: (g.nodes as PgnNode[]) ?? [],
      white: text(g.white),
      black: text(g.black),
      event: text(g.event),
    };
  } catch (e) {
    if (!isApiError(e) || e.status !== 0) throw e;
    return readOffline(pgn);
  }
}

/** The chess core's reading of the first game, for when no server answers. */
export function readOffline(pgn: string): PastedGame | null {
  const g = readPgn(pgn);
  if (!g) return null;
  return {
    rootFen: g.startingFen,
    nodes: g.nodes,
    white: text(g.headers.White),
    black: text(g.headers.Black),
    event: text(g.headers.Event),
  };
}

/** One paste at a time; a paste that arrives while one runs is ignored. */
export function usePaste(latest: () => TablesState, update: (s: TablesState) => void) {
  const t = useT();
  const busy = useRef(false);
  const [running, setRunning] = useState(false);
  const paste = useCallback(
    async (pgn: string) => {
      if (busy.current) return;
      busy.current = true;
      setRunning(true);
      try {
        const game = await readPasted(pgn);
        if (!game) return void showNotice({ kind: 'warning', text: t('tables.paste.noGame') });
        const result = mergePasted(latest(), game);
        if (!result.ok) return void showNotice({ kind: 'warning', text: t('tables.paste.noPlace') });
        update(result.state);
        showNotice({
          kind: 'success',
          text: t('game.mergeOk', { created: result.created, updated: result.updated }),
        });
      } catch (e) {
        showNotice({ kind: 'error', text: e instanceof Error ? e.message : String(e) });
      } finally {
        busy.current = false;
        setRunning(false);
      }
    },
    [latest, update, t],
  );
  return { paste: (pgn: string) => void paste(pgn), running };
}
