// Settings → import sources: PGN addresses on the web, and on the desktop folders of this computer,
// read on request or by a schedule into a collection; each reading brings only what is new.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { importSourcesApi, type ImportSource } from '../../core/api/imports';
import { useT } from '../../core/i18n';
import { errorText } from '../../kit/errorText';
import { useAction } from '../../kit/useAction';
import { refreshCollections } from '../collections/queries';
import { showImportProgress } from './importFlow';
import { TargetSelect } from './TargetSelect';

const SOURCES_KEY = ['import-sources'];

// A web address when it starts like one; anything else is taken for a folder.
export const sourceFields = (location: string) =>
  /^[a-z][a-z0-9+.-]*:\/\//i.test(location.trim()) ? { url: location.trim() } : { folder: location.trim() };

// How often a source may run by itself, in minutes; '' runs it only when asked.
const SCHEDULES = ['', '60', '360', '1440', '10080'] as const;

function ScheduleSelect({
  value,
  onChange,
  disabled,
}: {
  value: number | null | undefined;
  onChange: (minutes: number | null) => void;
  disabled?: boolean;
}) {
  const t = useT();
  const current = value ? String(value) : '';
  const choices: string[] = SCHEDULES.includes(current as (typeof SCHEDULES)[number])
    ? [...SCHEDULES]
    : [...SCHEDULES, current];
  return (
    <select
      aria-label={t('online.schedule')}
      value={current}
      disabled={disabled}
      data-testid="import-source-schedule"
      onChange={(e) => onChange(e.target.value ? Number(e.target.value) : null)}
    >
      {choices.map((m) => (
        <option key={m} value={m}>
          {m === ''
            ? t('online.scheduleOff')
            : SCHEDULES.includes(m as (typeof SCHEDULES)[number])
              ? t(`online.schedule_${m}`)
              : t('online.scheduleMinutes', { minutes: m })}
        </option>
      ))}
    </select>
  );
}

function SourceRow({ source, onChanged }: { source: ImportSource; onChanged: () => Promise<void> }) {
  const t = useT();
  const { busy, error, run } = useAction();
  return (
    <li className="vk-list-row" data-testid="import-source">
      <span>{source.url ?? source.folder}</span>
      <span className="vk-muted">→ {source.collectionName}</span>
      {source.lastResult ? (
        <span className="vk-muted">({t(`online.result_${source.lastResult}`)})</span>
      ) : null}
      <ScheduleSelect
        value={source.everyMinutes}
        disabled={busy}
        onChange={(everyMinutes) =>
          void run(async () => {
            await importSourcesApi.update(source.id, { everyMinutes });
            await onChanged();
          }, errorText)
        }
      />
      <button
        type="button"
        disabled={busy}
        data-testid="import-source-run"
        onClick={() =>
          void run(async () => {
            const answer = await importSourcesApi.run(source.id);
            showImportProgress(
              String(answer.importLogId),
              String(answer.collectionId),
              source.url ?? source.folder ?? '',
            );
            await onChanged();
          }, errorText)
        }
      >
        {t('online.sourceRun')}
      </button>
      <button
        type="button"
        className="vk-danger"
        disabled={busy}
        onClick={() =>
          void run(async () => {
            await importSourcesApi.remove(source.id);
            await onChanged();
          }, errorText)
        }
      >
        {t('online.sourceRemove')}
      </button>
      {error ? (
        <p className="vk-error" role="alert">
          {error}
        </p>
      ) : null}
    </li>
  );
}

export function ImportSourcesSection() {
  const t = useT();
  const queryClient = useQueryClient();
  const list = useQuery({ queryKey: SOURCES_KEY, queryFn: importSourcesApi.list });
  const [location, setLocation] = useState('');
  const [collectionId, setCollectionId] = useState('');
  const [everyMinutes, setEveryMinutes] = useState<number | null>(null);
  const { busy, error, run } = useAction();
  const changed = async () => {
    await queryClient.invalidateQueries({ queryKey: SOURCES_KEY });
    refreshCollections();
  };
  return (
    <div className="vk-panel" data-testid="import-sources-section">
      <p className="vk-hint">{t('online.sourcesIntro')}</p>
      {list.error ? (
        <p className="vk-error" role="alert">
          {errorText(list.error)}
        </p>
      ) : list.data && !list.data.length ? (
        <p className="vk-muted">{t('online.sourcesNone')}</p>
      ) : (
        <ul className="vk-list">
          {(list.data ?? []).map((s) => (
            <SourceRow key={`${s.id}:${s.lastRunAt}`} source={s} onChanged={changed} />
          ))}
        </ul>
      )}
      <form
        className="vk-row"
        onSubmit={(e) => {
          e.preventDefault();
          void run(async () => {
            await importSourcesApi.create({
              ...sourceFields(location),
              ...(collectionId
                ? { collectionId }
                : { newCollection: location.trim().split(/[\\/]/).filter(Boolean).pop() }),
              ...(everyMinutes ? { everyMinutes } : {}),
            });
            setLocation('');
            await changed();
          }, errorText);
        }}
      >
        <input
          aria-label={t('online.sourceLocation')}
          placeholder={t('online.sourceLocation')}
          value={location}
          maxLength={2000}
          data-testid="import-source-location"
          onChange={(e) => setLocation(e.target.value)}
        />
        <TargetSelect value={collectionId} onChange={setCollectionId} />
        <ScheduleSelect value={everyMinutes} onChange={setEveryMinutes} />
        <button type="submit" className="vk-primary" disabled={busy || !location.trim()}>
          {t('online.sourceAdd')}
        </button>
      </form>
      {error ? (
        <p className="vk-error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
