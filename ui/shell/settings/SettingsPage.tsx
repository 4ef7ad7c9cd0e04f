import { Link, useSearchParams } from 'react-router-dom';
import { useT } from '../../core/i18n';
import { usePageTitle } from '../../kit/pageTitle';
import { AccountSection } from './AccountSection';
import { ConnectionSection } from './ConnectionSection';
import { EngineSection } from './EngineSection';
import { PreferencesSection } from './PreferencesSection';
import { TagsSection } from './TagsSection';
import { ImportSourcesSection } from '../../games/import/ImportSourcesSection';
import { OnlineAccountsSection } from '../../games/import/OnlineAccountsSection';

const SECTIONS = [
  { id: 'general', titleKey: 'settings.sections.general', Body: PreferencesSection },
  { id: 'tags', titleKey: 'settings.sections.tags', Body: TagsSection },
  { id: 'account', titleKey: 'settings.sections.account', Body: AccountSection },
  { id: 'conn', titleKey: 'settings.sections.conn', Body: ConnectionSection },
  { id: 'engine', titleKey: 'engines.settings.title', Body: EngineSection },
  { id: 'online', titleKey: 'settings.sections.online', Body: OnlineAccountsSection },
  { id: 'sources', titleKey: 'settings.sections.sources', Body: ImportSourcesSection },
] as const;

export function SettingsPage() {
  const t = useT();
  const [params] = useSearchParams();
  const current = SECTIONS.find((s) => s.id === params.get('section')) ?? SECTIONS[0];
  usePageTitle(t('settings.title'));
  return (
    <section className="vk-page vk-settings">
      <h1>{t('settings.title')}</h1>
      <nav className="vk-tabs" aria-label={t('settings.title')}>
        {SECTIONS.map((s) => (
          <Link
            key={s.id}
            to={`/settings?section=${s.id}`}
            aria-current={s.id === current.id ? 'page' : undefined}
            data-testid={`settings-tab-${s.id}`}
          >
            {t(s.titleKey)}
          </Link>
        ))}
      </nav>
      <current.Body />
    </section>
  );
}
