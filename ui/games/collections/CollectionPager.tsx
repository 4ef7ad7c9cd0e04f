// Paging through a collection's game list, and the page size.
import { useT } from '../../core/i18n';
import type { CollectionView } from './useCollectionView';
import { PAGE_SIZES } from './viewState';

export function CollectionPager({ state }: { state: CollectionView }) {
  const t = useT();
  const { view, setView, list, page, isFetching } = state;
  return (
    <nav
      className="vk-row vk-pager"
      aria-label={t('collections.pages')}
      data-busy={isFetching ? 'true' : undefined}
    >
      <button
        type="button"
        disabled={view.page <= 1}
        onClick={() => setView({ page: view.page - 1 })}
        data-testid="page-prev"
      >
        {t('collections.prev')}
      </button>
      <span data-testid="page-info">{t('collections.pageOf', { page, pages: list?.pages ?? 1 })}</span>
      <button
        type="button"
        disabled={!list || page >= list.pages}
        onClick={() => setView({ page: page + 1 })}
        data-testid="page-next"
      >
        {t('collections.next')}
      </button>
      <select
        value={view.limit}
        aria-label={t('collections.pageSize')}
        data-testid="page-size"
        onChange={(e) => setView({ limit: Number(e.target.value), page: 1 })}
      >
        {PAGE_SIZES.map((n) => (
          <option key={n} value={n}>
            {t('collections.perPage', { count: n })}
          </option>
        ))}
      </select>
    </nav>
  );
}
