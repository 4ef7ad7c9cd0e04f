// The shared archive's entry in the collections list, opened: the archive has no game list of its
// own to page through (its games are reached by position), so the page says how to reach them.
import { Link } from 'react-router-dom';
import { useT } from '../../core/i18n';
import { usePageTitle } from '../../kit/pageTitle';
import { ARCHIVE_NAME, useOrvelCollection } from '../collections/queries';

export function ArchivePage() {
  const t = useT();
  const { data, isPending } = useOrvelCollection();
  usePageTitle(ARCHIVE_NAME);
  if (isPending) return <section className="vk-page vk-muted">{t('common.loading')}</section>;
  return (
    <section className="vk-page" data-testid="archive-page">
      <h1>{ARCHIVE_NAME}</h1>
      {data?.available ? (
        <>
          <p className="vk-muted">{t('collections.games', { count: data.gameCount ?? 0 })}</p>
          <p>{t('ref.archive.about')}</p>
          <Link to="/tables">{t('ref.archive.openBoard')}</Link>
        </>
      ) : (
        <p className="vk-muted">{t('ref.archive.unavailable')}</p>
      )}
    </section>
  );
}
