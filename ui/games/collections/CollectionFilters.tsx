// The search and filters of a collection's game list: the search words, result, speed and deleted
// games, the columns shown, and the advanced filters (ECO, rating, move tag, repertoire match,
// position, and for repertoires analyses and model games).
import { useQuery } from '@tanstack/react-query';
import { memo, useEffect, useRef, useState } from 'react';
import { useT } from '../../core/i18n';
import { moveTagsRead } from '../../core/queries';
import { useCollections } from './queries';
import { COLLECTION_PAGE_COLUMNS } from './rules';
import type { CollectionView } from './useCollectionView';
import { clearedFilters, type DeletedFilter } from './viewState';

const RESULTS = ['1-0', '0-1', '1/2-1/2', '*'];
const SPEEDS = ['classical', 'rapid', 'blitz', 'bullet', 'correspondence'];
// Typing pauses this long before the list is asked again.
const SEARCH_PAUSE_MS = 150;

export function CollectionFilters({ state }: { state: CollectionView }) {
  const t = useT();
  const { view, setView, search, hidden, showColumn, repertoire } = state;
  const { data: allCollections = [] } = useCollections();
  const { data: moveTags = [] } = useQuery(moveTagsRead);
  return (
    <>
      <div className="vk-row vk-filters">
        <SearchField value={view.search} label={t('collections.searchGames')} onPause={search} />
        <select
          value={view.result}
          onChange={(e) => setView({ result: e.target.value, page: 1 })}
          aria-label={t('collections.col.result')}
        >
          <option value="">{t('collections.anyResult')}</option>
          {RESULTS.map((r) => (
            <option key={r} value={r}>
              {r}
            </option>
          ))}
        </select>
        <select
          value={view.gameType}
          onChange={(e) => setView({ gameType: e.target.value, page: 1 })}
          aria-label={t('collections.speed')}
        >
          <option value="">{t('collections.anySpeed')}</option>
          {SPEEDS.map((s) => (
            <option key={s} value={s}>
              {t(`collections.speeds.${s}`)}
            </option>
          ))}
        </select>
        <select
          value={view.deleted}
          onChange={(e) => setView({ deleted: e.target.value as DeletedFilter, page: 1 })}
          aria-label={t('collections.deletedFilter')}
          title={t('collections.deletedHint')}
          data-testid="deleted-filter"
        >
          <option value="hide">{t('collections.deleted.hide')}</option>
          <option value="only">{t('collections.deleted.only')}</option>
          <option value="all">{t('collections.deleted.all')}</option>
        </select>
        <button
          type="button"
          className="vk-link"
          onClick={() => setView({ advancedOpen: !view.advancedOpen })}
        >
          {t('collections.advanced')}
        </button>
        <button type="button" className="vk-link" onClick={() => setView(clearedFilters(view))}>
          {t('collections.clearFilters')}
        </button>
        <details className="vk-columns-chooser">
          <summary>{t('collections.columns')}</summary>
          {COLLECTION_PAGE_COLUMNS.map((c) => (
            <label key={c} className="vk-check">
              <input
                type="checkbox"
                checked={!hidden.has(c)}
                onChange={(e) => showColumn(c, e.target.checked)}
              />
              {t(`collections.col.${c}`)}
            </label>
          ))}
        </details>
      </div>
      {view.advancedOpen ? (
        <div className="vk-row vk-filters">
          <input
            value={view.eco}
            placeholder="ECO"
            aria-label="ECO"
            onChange={(e) => setView({ eco: e.target.value, page: 1 })}
          />
          <input
            type="number"
            min={0}
            value={view.minElo}
            placeholder={t('collections.minElo')}
            aria-label={t('collections.minElo')}
            onChange={(e) => setView({ minElo: e.target.value, page: 1 })}
          />
          {moveTags.length ? (
            <select
              value={view.tagId}
              onChange={(e) => setView({ tagId: e.target.value, page: 1 })}
              aria-label={t('collections.col.tags')}
            >
              <option value="">{t('collections.anyTag')}</option>
              {moveTags.map((tag) => (
                <option key={tag.id} value={String(tag.id)}>
                  {tag.name}
                </option>
              ))}
            </select>
          ) : null}
          <select
            value={view.repId}
            onChange={(e) => setView({ repId: e.target.value, page: 1 })}
            aria-label={t('collections.repMatch')}
          >
            <option value="">{t('collections.repMatch')}</option>
            {allCollections
              .filter((c) => c.isRepertoireWhite || c.isRepertoireBlack)
              .map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
          </select>
          <input
            value={view.fen}
            placeholder={t('collections.position')}
            aria-label={t('collections.position')}
            onChange={(e) => setView({ fen: e.target.value, page: 1 })}
          />
          {repertoire ? (
            <>
              <label className="vk-check">
                <input
                  type="checkbox"
                  checked={view.analysis}
                  onChange={(e) => setView({ analysis: e.target.checked, page: 1 })}
                />
                {t('collections.analyses')}
              </label>
              <label className="vk-check">
                <input
                  type="checkbox"
                  checked={view.model}
                  onChange={(e) => setView({ model: e.target.checked, page: 1 })}
                />
                {t('collections.modelSwitch')}
              </label>
            </>
          ) : null}
        </div>
      ) : null}
    </>
  );
}

// The search words as typed: the field alone redraws at each key, and the list is asked again
// once typing pauses.
const SearchField = memo(function SearchField({
  value,
  label,
  onPause,
}: {
  value: string;
  label: string;
  onPause: (text: string) => void;
}) {
  const [text, setText] = useState(value);
  const asked = useRef(value);
  // A search changed elsewhere (the stored view) shows in the field.
  useEffect(() => {
    if (value === asked.current) return;
    asked.current = value;
    setText(value);
  }, [value]);
  useEffect(() => {
    if (text === asked.current) return;
    const timer = setTimeout(() => {
      asked.current = text;
      onPause(text);
    }, SEARCH_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [text, onPause]);
  return (
    <input
      type="search"
      value={text}
      placeholder={label}
      aria-label={label}
      data-testid="games-search"
      onChange={(e) => setText(e.target.value)}
    />
  );
});
