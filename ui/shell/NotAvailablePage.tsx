import { useT } from '../core/i18n';
import { usePageTitle } from '../kit/pageTitle';

// A screen that is not built yet says so plainly.
export function NotAvailablePage({ titleKey }: { titleKey: string }) {
  const t = useT();
  const title = t(titleKey);
  usePageTitle(title);
  return (
    <section className="vk-page" data-testid="not-available">
      <h1>{title}</h1>
      <p className="vk-muted">{t('common.notAvailableYet')}</p>
    </section>
  );
}
