// The lessons of a collection (`/lessons?collection=<id>`): each with the user's progress, and for
// its editors the form that makes a new one from a title, a short name, a cover and the audio.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { Link, useNavigate, useSearchParams } from 'react-router-dom';
import { lessonsApi } from '../core/api';
import { isLocalBackendReady } from '../core/bases';
import { formatNumber, useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { usePageTitle } from '../kit/pageTitle';
import type { LessonRecord } from './lessonTimeline';
import './lessons.css';

const minutes = (ms: number) => Math.floor(ms / 60000);

export function LessonsPage() {
  const t = useT();
  const [params] = useSearchParams();
  const collectionId = params.get('collection') ?? '';
  // On the desktop the lessons are the cloud's: its copy of the collection is found by its sync id.
  const syncId = isLocalBackendReady() ? params.get('sync') : null;
  usePageTitle(t('lesson.listTitle'));
  const list = useQuery({
    queryKey: queryKeys.lessons.list(collectionId),
    queryFn: () =>
      lessonsApi.list(syncId ? { collectionSyncId: syncId } : { collectionId }) as Promise<{
        lessons: LessonRecord[];
        collectionId: string;
        canEdit: boolean;
      }>,
    enabled: !!collectionId,
  });
  if (!collectionId || list.error)
    return (
      <div className="vk-page" data-testid="lessons-missing">
        <p role="alert">{t('lesson.loadFailed')}</p>
      </div>
    );
  return (
    <div className="vk-page" data-testid="lessons-page">
      <h1>{t('lesson.listTitle')}</h1>
      {list.data && list.data.lessons.length === 0 ? <p className="vk-muted">{t('lesson.none')}</p> : null}
      <ul className="vk-lesson-list">
        {list.data?.lessons.map((lesson) => (
          <li key={lesson.id} data-testid={`lesson-${lesson.slug}`}>
            <Link to={`/lessons/${encodeURIComponent(lesson.id)}`}>{lesson.title}</Link>{' '}
            <span className="vk-muted">
              {lesson.progress?.completed
                ? t('lesson.completed')
                : lesson.progress
                  ? t('lesson.heardUntil', { minutes: formatNumber(minutes(lesson.progress.position)) })
                  : t('lesson.notStarted')}
            </span>
          </li>
        ))}
      </ul>
      {list.data?.canEdit ? (
        <NewLessonForm collectionId={list.data.collectionId} listKey={collectionId} />
      ) : null}
    </div>
  );
}

function NewLessonForm({ collectionId, listKey }: { collectionId: string; listKey: string }) {
  const t = useT();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const submit = (e: FormEvent<HTMLFormElement>) => {
    e.preventDefault();
    const form = new FormData(e.currentTarget);
    form.set('collectionId', collectionId);
    for (const file of ['cover', 'audio'])
      if (!(form.get(file) instanceof File) || (form.get(file) as File).size === 0) form.delete(file);
    setBusy(true);
    lessonsApi
      .create<LessonRecord>(form)
      .then((made) => {
        void client.invalidateQueries({ queryKey: queryKeys.lessons.list(listKey) });
        navigate(`/lessons/${encodeURIComponent(made.id)}`);
      })
      .catch((err: unknown) => setError(err instanceof Error ? err.message : t('lesson.saveFailed')))
      .finally(() => setBusy(false));
  };
  return (
    <form className="vk-form" onSubmit={submit} data-testid="lesson-new">
      <h2>{t('lesson.newTitle')}</h2>
      <label>
        {t('lesson.fieldTitle')}
        <input name="title" required maxLength={200} data-testid="lesson-new-title" />
      </label>
      <label>
        {t('lesson.fieldSlug')}
        <input
          name="slug"
          required
          pattern="[a-z0-9]+(-[a-z0-9]+)*"
          maxLength={80}
          data-testid="lesson-new-slug"
        />
      </label>
      <label>
        {t('lesson.fieldCover')}
        <input name="cover" type="file" accept="image/png,image/jpeg,image/webp" />
      </label>
      <label>
        {t('lesson.fieldAudio')}
        <input name="audio" type="file" accept="audio/*" data-testid="lesson-new-audio" />
      </label>
      {error ? (
        <p role="alert" className="vk-error">
          {error}
        </p>
      ) : null}
      <button type="submit" disabled={busy} data-testid="lesson-new-save">
        {t('lesson.create')}
      </button>
    </form>
  );
}
