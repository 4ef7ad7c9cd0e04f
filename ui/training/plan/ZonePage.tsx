// A training zone: the user's collections of one kind (the repertoire by colour), active or waiting in
// the Library, with their training counts; Library ones can be activated, and the zone trained.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { collectionsApi, type Collection } from '../../core/api/collections';
import { useT } from '../../core/i18n';
import { errorText } from '../../kit/errorText';
import { usePageTitle } from '../../kit/pageTitle';
import { refreshCollections, useCollections } from '../../games/collections/queries';
import { overviewRead, refreshTrainingDay } from '../queries';
import { collectionCategory, inZone, isZone, masteredPercent, type Zone } from './rules';
import { categoryLabel } from './TodayPlan';
import { useStartTraining } from './usePlan';
import './training.css';

const zoneTitle = (t: ReturnType<typeof useT>, zone: Zone) =>
  zone === 'white' || zone === 'black' ? t(`trainingZone.title_${zone}`) : categoryLabel(t, zone);

function ZoneCollection({ c, zone }: { c: Collection; zone: Zone }) {
  const t = useT();
  const overview = useQuery(overviewRead);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const counts = overview.data?.find((o) => o.id === c.id);
  const activate = async () => {
    setBusy(true);
    setError('');
    try {
      await collectionsApi.setActive(c.id, true);
      if (!c.isTrainingEnabled) await collectionsApi.update(c.id, { isTrainingEnabled: true });
      refreshCollections(c.id);
      refreshTrainingDay();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const waiting = c.isActive === false || !c.isTrainingEnabled;
  return (
    <li className="vk-material-card" data-collection={c.id} data-zone={zone}>
      <Link to={`/collections/${c.id}`} className="vk-material-name">
        {c.name}
      </Link>
      <span className="vk-muted">
        {t('trainToday.games', { count: c.gameCount ?? 0 })} ·{' '}
        {c.isActive === false ? t('trainingZone.library') : t('trainingZone.active')}
        {c.isActive !== false && !c.isTrainingEnabled ? ` · ${t('trainingZone.trainingOff')}` : ''}
      </span>
      {counts ? (
        <span className="vk-muted">
          {[
            t('trainingHub.masteredPct', { pct: masteredPercent(counts) }),
            t('trainToday.learningCount', { n: counts.learningCount }),
            t('trainToday.dueCount', { n: counts.dueCount }),
          ].join(' · ')}
        </span>
      ) : null}
      {zone === 'white' || zone === 'black' ? (
        <Link to={`/training/random/${c.id}`} data-testid="random-drill-link">
          {t('trainingHub.randomDrill')}
        </Link>
      ) : null}
      {waiting ? (
        <button type="button" disabled={busy} data-testid="zone-activate" onClick={() => void activate()}>
          {t('trainToday.activate')}
        </button>
      ) : null}
      {error ? <span className="vk-error">{error}</span> : null}
    </li>
  );
}

export function ZonePage() {
  const t = useT();
  const { zone } = useParams();
  const collections = useCollections();
  const start = useStartTraining();
  const valid = isZone(zone);
  usePageTitle(valid ? zoneTitle(t, zone) : t('trainingHub.title'));
  if (!valid)
    return (
      <div className="vk-page vk-training">
        <p className="vk-error">{t('trainingZone.unknown')}</p>
        <Link to="/training">{t('trainingGoals.back')}</Link>
      </div>
    );
  const list = (collections.data ?? []).filter((c) => inZone(zone, c));
  const category = zone === 'white' || zone === 'black' ? 'repertoire' : zone;
  const trainable = list.some((c) => c.isActive !== false && c.isTrainingEnabled && collectionCategory(c));
  return (
    <div className="vk-page vk-training" data-testid="zone-page">
      <p>
        <Link to="/training">← {t('trainingGoals.back')}</Link>
      </p>
      <div className="vk-row">
        <h1>{zoneTitle(t, zone)}</h1>
        {trainable ? (
          <button
            type="button"
            className="vk-primary"
            disabled={start.busy}
            onClick={() => void start.start(category)}
          >
            {t('trainToday.trainAnyway')}
          </button>
        ) : null}
      </div>
      {start.note ? <p className="vk-warning">{start.note.text}</p> : null}
      {collections.isError ? <p className="vk-error">{errorText(collections.error)}</p> : null}
      {collections.data && !list.length ? <p className="vk-muted">{t('trainingZone.empty')}</p> : null}
      <ul className="vk-material-cards">
        {list.map((c) => (
          <ZoneCollection key={c.id} c={c} zone={zone} />
        ))}
      </ul>
    </div>
  );
}
