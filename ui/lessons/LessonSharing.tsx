// Who else has a lesson, for those who manage it: the link that shows it to anyone, and the users it
// was given to alone (to play it, or to change it too), without its collection.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { gamesApi, lessonsApi } from '../core/api';
import { ApiError } from '../core/apiError';
import { queryKeys } from '../core/queries';
import { useT } from '../core/i18n';

interface AccessUser {
  userId: string;
  username: string;
  displayName: string | null;
  role: 'reader' | 'editor';
}

const failure = (e: unknown, fallback: string) => (e instanceof ApiError && e.message ? e.message : fallback);

export function LessonSharing({ lessonId }: { lessonId: string }) {
  const t = useT();
  const client = useQueryClient();
  const accessKey = queryKeys.lessons.access(lessonId);
  const access = useQuery({
    queryKey: accessKey,
    queryFn: () => lessonsApi.listAccess(lessonId) as Promise<{ users: AccessUser[] }>,
  });
  const [link, setLink] = useState<string | null>(null);
  const [username, setUsername] = useState('');
  const [role, setRole] = useState<'reader' | 'editor'>('reader');
  const [error, setError] = useState('');

  const makeLink = () =>
    gamesApi
      .lessonShareCreate(lessonId)
      .then((made) => {
        setLink(`${window.location.origin}${(made as { path: string }).path}`);
        setError('');
      })
      .catch((e: unknown) => setError(failure(e, t('lesson.saveFailed'))));
  const stopLink = () =>
    gamesApi
      .lessonShareRemove(lessonId)
      .then(() => setLink(null))
      .catch((e: unknown) => setError(failure(e, t('lesson.saveFailed'))));
  const give = (e: FormEvent) => {
    e.preventDefault();
    if (!username.trim()) return;
    lessonsApi
      .grantAccess(lessonId, username.trim(), role)
      .then((list) => {
        client.setQueryData(accessKey, list);
        setUsername('');
        setError('');
      })
      .catch((err: unknown) => setError(failure(err, t('lesson.saveFailed'))));
  };
  const takeBack = (name: string) =>
    lessonsApi
      .revokeAccess(lessonId, name)
      .then((list) => client.setQueryData(accessKey, list))
      .catch((err: unknown) => setError(failure(err, t('lesson.saveFailed'))));

  const users = access.data?.users ?? [];
  return (
    <section className="vk-lesson-sharing" data-testid="lesson-sharing">
      <h2>{t('lesson.linkTitle')}</h2>
      <p className="vk-hint">{t('lesson.linkHint')}</p>
      {link ? (
        <div className="vk-row">
          <input readOnly value={link} aria-label={t('lesson.linkTitle')} data-testid="lesson-link" />
          <button type="button" onClick={stopLink} data-testid="lesson-link-stop">
            {t('lesson.linkStop')}
          </button>
        </div>
      ) : (
        <button type="button" onClick={makeLink} data-testid="lesson-link-make">
          {t('lesson.linkMake')}
        </button>
      )}
      <h2>{t('lesson.accessTitle')}</h2>
      {users.length === 0 ? <p className="vk-muted">{t('lesson.accessNone')}</p> : null}
      <ul className="vk-lesson-access" data-testid="lesson-access">
        {users.map((u) => (
          <li key={u.userId} data-testid={`lesson-access-${u.username}`}>
            {u.displayName || u.username} ·{' '}
            {t(u.role === 'editor' ? 'lesson.roleEditor' : 'lesson.roleReader')}{' '}
            <button type="button" className="vk-link" onClick={() => takeBack(u.username)}>
              {t('lesson.accessRevoke')}
            </button>
          </li>
        ))}
      </ul>
      <form className="vk-row" onSubmit={give}>
        <input
          value={username}
          onChange={(e) => setUsername(e.target.value)}
          aria-label={t('lesson.accessUser')}
          placeholder={t('lesson.accessUser')}
          data-testid="lesson-access-user"
        />
        <select
          value={role}
          onChange={(e) => setRole(e.target.value as 'reader' | 'editor')}
          aria-label={t('lesson.accessRole')}
          data-testid="lesson-access-role"
        >
          <option value="reader">{t('lesson.roleReader')}</option>
          <option value="editor">{t('lesson.roleEditor')}</option>
        </select>
        <button type="submit" data-testid="lesson-access-give">
          {t('lesson.accessGive')}
        </button>
      </form>
      {error ? (
        <p role="alert" className="vk-error" data-testid="lesson-sharing-error">
          {error}
        </p>
      ) : null}
    </section>
  );
}
