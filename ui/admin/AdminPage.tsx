// The platform's administration, for system administrators: its figures, the accounts, every
// collection, the reports of users and the record of what administrators changed. On the desktop
// everything is read from and written to the cloud.
import { Link, useSearchParams } from 'react-router-dom';
import { useT } from '../core/i18n';
import { usePageTitle } from '../kit/pageTitle';
import { CollectionsTab } from './CollectionsTab';
import { FiguresTab } from './FiguresTab';
import { HistoryTab } from './HistoryTab';
import { ReportsTab } from './ReportsTab';
import { UsersTab } from './UsersTab';
import './admin.css';

const TABS = [
  { id: 'figures', Body: FiguresTab },
  { id: 'users', Body: UsersTab },
  { id: 'collections', Body: CollectionsTab },
  { id: 'reports', Body: ReportsTab },
  { id: 'history', Body: HistoryTab },
] as const;

export function AdminPage() {
  const t = useT();
  const [params] = useSearchParams();
  const current = TABS.find((tab) => tab.id === params.get('tab')) ?? TABS[0];
  usePageTitle(t('admin.title'));
  return (
    <section className="vk-page vk-admin" data-testid="admin-page">
      <h1>{t('admin.title')}</h1>
      <nav className="vk-tabs" aria-label={t('admin.title')}>
        {TABS.map((tab) => (
          <Link
            key={tab.id}
            to={`/admin?tab=${tab.id}`}
            aria-current={tab.id === current.id ? 'page' : undefined}
            data-testid={`admin-tab-${tab.id}`}
          >
            {t(`admin.tabs.${tab.id}`)}
          </Link>
        ))}
      </nav>
      <current.Body />
    </section>
  );
}
