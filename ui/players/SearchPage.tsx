// The game search (/search): games of every collection the user reads, or of one, by a player's name
// (on either side or the colour chosen) and dates, in the collections' own game table. The search
// lives in the address, so going back to it finds it as it was.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import type { GameListAnswer } from '../core/api/collections';
import { searchApi } from '../core/api/players';
import { useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { GameTable } from '../games/collections/GameTable';
import { useCollections } from '../games/collections/queries';
import { shownColumns, toggleSort, type Selection } from '../games/collections/rules';
import { errorText } from '../kit/errorText';
import { usePageTitle } from '../kit/pageTitle';
import './players.css';

const FIELDS = ['player', 'color', 'dateFrom', 'dateTo', 'collectionIds'] as const;
type Field = (typeof FIELDS)[number];
const NO_SELECTION: Selection = { ids: new Set(), anchor: null };
const NO_HIDDEN = new Set<never>();
const PAGE_SIZE = 50;

export function SearchPage() {
  const t = useT();
  usePageTitle(t('gameSearch.title'));
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const { data: collections = [] } = useCollections();
  const [form, setForm] = useState<Record<Field, string>>(
    () => Object.fromEntries(FIELDS.map((f) => [f, params.get(f) ?? ''])) as Record<Field, string>,
  );
  const asked = Object.fromEntries(
    [...FIELDS, 'page', 'sortBy', 'sortDir'].flatMap((f) => (params.get(f) ? [[f, params.get(f)!]] : [])),
  );
  const searching = FIELDS.some((f) => params.get(f) && f !== 'color');
  const list = useQuery({
    queryKey: queryKeys.searchGames(asked),
    queryFn: () => searchApi.games({ ...asked, limit: PAGE_SIZE }) as Promise<GameListAnswer>,
    enabled: searching,
    placeholderData: keepPreviousData,
  });
  const go = (next: Record<string, string>) =>
    setParams(Object.fromEntries(Object.entries(next).filter(([, v]) => v)), { replace: false });
  const games = searching ? (list.data?.games ?? []) : [];
  const sort = {
    sortBy: params.get('sortBy'),
    sortDir: params.get('sortDir') === 'asc' ? 'asc' : 'desc',
  } as const;
  return (
    <div className="vk-game-search" data-testid="search-page">
      <h1>{t('gameSearch.title')}</h1>
      <form
        className="vk-prep-form"
        onSubmit={(e) => {
          e.preventDefault();
          go({ ...form });
        }}
      >
        <input
          type="search"
          value={form.player}
          placeholder={t('gameSearch.player')}
          aria-label={t('gameSearch.player')}
          maxLength={200}
          onChange={(e) => setForm({ ...form, player: e.target.value })}
          data-testid="search-player"
        />
        <select
          value={form.color || 'any'}
          aria-label={t('gameSearch.color')}
          onChange={(e) => setForm({ ...form, color: e.target.value === 'any' ? '' : e.target.value })}
          data-testid="search-color"
        >
          <option value="any">{t('gameSearch.anyColor')}</option>
          <option value="white">{t('gameSearch.asWhite')}</option>
          <option value="black">{t('gameSearch.asBlack')}</option>
        </select>
        <label>
          {t('gameSearch.from')}{' '}
          <input
            value={form.dateFrom}
            placeholder="2020.01.01"
            size={10}
            onChange={(e) => setForm({ ...form, dateFrom: e.target.value.trim() })}
            data-testid="search-from"
          />
        </label>
        <label>
          {t('gameSearch.to')}{' '}
          <input
            value={form.dateTo}
            placeholder="2024"
            size={10}
            onChange={(e) => setForm({ ...form, dateTo: e.target.value.trim() })}
            data-testid="search-to"
          />
        </label>
        <select
          value={form.collectionIds}
          aria-label={t('gameSearch.collection')}
          onChange={(e) => setForm({ ...form, collectionIds: e.target.value })}
        >
          <option value="">{t('gameSearch.allCollections')}</option>
          {collections
            .filter((c) => c.historyYear == null)
            .map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
        </select>
        <button type="submit" data-testid="search-go">
          {t('gameSearch.search')}
        </button>
      </form>
      {!searching && <p className="vk-muted">{t('gameSearch.hint')}</p>}
      {searching && list.isError && <p className="vk-error">{errorText(list.error)}</p>}
      {searching && list.data && (
        <p className="vk-muted" data-testid="search-total">
          {t('gameSearch.found', { games: String(list.data.total) })}
        </p>
      )}
      {games.length > 0 && (
        <GameTable
          games={games}
          columns={shownColumns(games, NO_HIDDEN)}
          sort={sort}
          onSort={(field) => {
            const next = toggleSort(sort, field);
            go({ ...asked, sortBy: next.sortBy ?? '', sortDir: next.sortDir, page: '' });
          }}
          editor={false}
          selection={NO_SELECTION}
          onSelection={() => undefined}
          selectionMode={false}
          onSelectionMode={() => undefined}
          onOpen={(g) => navigate(`/games/${g.id}`)}
          onRestore={() => undefined}
          rowMenu={() => null}
          historyCollection={false}
        />
      )}
      {list.data && list.data.pages > 1 && (
        <div className="vk-pager">
          <button
            type="button"
            disabled={list.data.page <= 1}
            onClick={() => go({ ...asked, page: String(list.data.page - 1) })}
          >
            ‹
          </button>
          <span>{t('prep.page', { page: String(list.data.page), pages: String(list.data.pages) })}</span>
          <button
            type="button"
            disabled={list.data.page >= list.data.pages}
            onClick={() => go({ ...asked, page: String(list.data.page + 1) })}
          >
            ›
          </button>
        </div>
      )}
    </div>
  );
}
