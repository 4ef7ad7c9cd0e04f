// The state of a collection's game list: the stored view (search, filters, sorting chosen by the
// user, page, size), the list read for it, the scroll position kept across visits, the hidden
// columns, and the selection with the rows picked on other pages.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { GameSummary } from '../../core/api/collections';
import type { CollectionKind } from '../../core/chess';
import { usePrefs } from '../../core/PrefsProvider';
import { gamesRead } from './queries';
import { EMPTY_SELECTION, shownColumns, type Column, type Selection } from './rules';
import {
  listQuery,
  readHiddenColumns,
  readListView,
  writeHiddenColumns,
  writeListView,
  type ListView,
} from './viewState';

export function useCollectionView(id: string, collection: CollectionKind | undefined) {
  const { prefs } = usePrefs();
  const [view, setViewState] = useState<ListView>(() => readListView(id));
  const setView = useCallback(
    (change: Partial<ListView>) =>
      setViewState((old) => {
        const next = { ...old, ...change };
        writeListView(id, next);
        return next;
      }),
    [id],
  );
  const search = useCallback((text: string) => setView({ search: text, page: 1 }), [setView]);

  const repertoire = !!(collection?.isRepertoireWhite || collection?.isRepertoireBlack);
  const q = listQuery(view, { repertoire, repMoveDepth: prefs.repMoveDepth });
  const {
    data: list,
    error: listError,
    isFetching,
  } = useQuery({ ...gamesRead(id, q), placeholderData: keepPreviousData });
  const games = useMemo(() => list?.games ?? [], [list]);

  // The server clamps the page (page 9 of 3 is page 3); paging goes on from its answer.
  const page = list?.page ?? view.page;

  // Back on the page: the scroll position comes back once the rows are there.
  const restored = useRef(false);
  useLayoutEffect(() => {
    if (restored.current || !list) return;
    restored.current = true;
    if (view.scrollY) window.scrollTo(0, view.scrollY);
  }, [list, view.scrollY]);
  useEffect(() => {
    const keep = () => {
      const stored = readListView(id);
      writeListView(id, { ...stored, scrollY: window.scrollY });
    };
    return keep;
  }, [id]);

  const [hidden, setHidden] = useState<Set<Column>>(readHiddenColumns);
  const columns = useMemo(() => shownColumns(games, hidden), [games, hidden]);
  const showColumn = (column: Column, shown: boolean) => {
    const next = new Set(hidden);
    if (shown) next.delete(column);
    else next.add(column);
    writeHiddenColumns(next);
    setHidden(next);
  };

  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  // Touch selection mode ends when nothing is selected any more.
  const [touchSelecting, setTouchSelecting] = useState(false);
  const selectionMode = touchSelecting && selection.ids.size > 0;
  // The selected rows, also those of other pages, so bulk actions know their games.
  const [picked, setPicked] = useState<ReadonlyMap<string, GameSummary>>(new Map());
  const select = (next: Selection) => {
    setSelection(next);
    setPicked((old) => {
      const kept = new Map([...old].filter(([gid]) => next.ids.has(gid)));
      for (const g of games) if (next.ids.has(g.id)) kept.set(g.id, g);
      return kept;
    });
  };
  const selectedGames = [...selection.ids].map((x) => picked.get(x)).filter((g): g is GameSummary => !!g);

  return {
    view,
    setView,
    search,
    repertoire,
    list,
    listError,
    isFetching,
    games,
    page,
    hidden,
    showColumn,
    columns,
    selection,
    select,
    clearSelection: () => select(EMPTY_SELECTION),
    selectionMode,
    setTouchSelecting,
    selectedGames,
  };
}

export type CollectionView = ReturnType<typeof useCollectionView>;
