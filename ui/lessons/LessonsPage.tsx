// The lessons of a collection (`/lessons?collection=<id>`): each with the user's progress, and for
// its editors the form that makes a new one from a title, a short name, a cover and the audio. Without
// a collection, the lessons other users gave this one one by one.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent, type ReactNode } from 'react';
import { Link, useNavigate, useSearchParams } from 'react-router-dom';
import { lessonsApi } from '../core/api';
import { isLocalBackendReady } from '../core/bases';
import { formatNumber, useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import { usePageTitle } from '../kit/pageTitle';
import type { GivenLesson, LessonRecord } from './lessonTimeline';
import './lessons.css';

const minutes = (ms: number) => Math.floor(ms / 60000);

export function LessonsPage() {
  const [params] = useSearchParams();
  const collectionId = params.get('collection');
  // On the desktop the lessons are the cloud's: its copy of the collection is found by its sync id.
  const syncId = isLocalBackendReady() ? params.get('sync') : null;
  return collectionId ? <CollectionLessons collectionId={collectionId} syncId={syncId} /> : <GivenLessons />;
}

function CollectionLessons({ collectionId, syncId }: { collectionId: string; syncId: string | null }) {
  const t = useT();
  usePageTitle(t('lesson.listTitle'));
  const list = useQuery({
    queryKey: queryKeys.lessons.list(collectionId),
    queryFn: () =>
      lessonsApi.list(syncId ? { collectionSyncId: syncId } : { collectionId }) as Promise<{
        lessons: LessonRecord[];
        collectionId: string;
        canEdit: boolean;
      }>,
  });
  if (list.error) return <LessonsMissing />;
  return (
    <div className="vk-page" data-testid="lessons-page">
      <h1>{t('lesson.listTitle')}</h1>
      {list.data && list.data.lessons.length === 0 ? <p className="vk-muted">{t('lesson.none')}</p> : null}
      <ul className="vk-lesson-list">
        {list.data?.lessons.map((lesson) => (
          <LessonItem key={lesson.id} lesson={lesson} />
        ))}
      </ul>
      {list.data?.canEdit ? (
        <NewLessonForm collectionId={list.data.collectionId} listKey={collectionId} />
      ) : null}
    </div>
  );
}

function GivenLessons() {
  const t = useT();
  usePageTitle(t('lesson.givenTitle'));
  const list = useQuery({
    queryKey: queryKeys.lessons.given(),
    queryFn: () => lessonsApi.list({}) as Promise<{ lessons: GivenLesson[] }>,
  });
  if (list.error) return <LessonsMissing />;
  return (
    <div className="vk-page" data-testid="lessons-given">
      <h1>{t('lesson.givenTitle')}</h1>
      {list.data && list.data.lessons.length === 0 ? (
        <p className="vk-muted">{t('lesson.givenNone')}</p>
      ) : null}
      <ul className="vk-lesson-list">
        {list.data?.lessons.map((lesson) => (
          <LessonItem key={lesson.id} lesson={lesson}>
            {lesson.givenBy ? (
              <span className="vk-muted"> · {t('lesson.givenBy', { name: lesson.givenBy })}</span>
            ) : null}
          </LessonItem>
        ))}
      </ul>
    </div>
  );
}

function LessonsMissing() {
  const t = useT();
  return (
    <div className="vk-page" data-testid="lessons-missing">
      <p role="alert">{t('lesson.loadFailed')}</p>
    </div>
  );
}

// One lesson of a list: its link and how far the user has heard it.
function LessonItem({
  lesson,
  children,
}: {
  lesson: Pick<LessonRecord, 'id' | 'slug' | 'title' | 'progress'>;
  children?: ReactNode;
}) {
  const t = useT();
  return (
    <li data-testid={`lesson-${lesson.slug}`}>
      <Link to={`/lessons/${encodeURIComponent(lesson.id)}`}>{lesson.title}</Link>{' '}
      <span className="vk-muted">
        {lesson.progress?.completed
          ? t('lesson.completed')
          : lesson.progress
            ? t('lesson.heardUntil', { minutes: formatNumber(minutes(lesson.progress.position)) })
            : t('lesson.notStarted')}
      </span>
      {children}
    </li>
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
