// A lesson shown through its link, for anyone who has the link (no sign-in): the audio with the board
// and the moves following its timeline. Read only; nobody's place is kept.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { useParams } from 'react-router-dom';
import { lessonsApi } from '../core/api';
import { ApiError } from '../core/apiError';
import { queryKeys } from '../core/queries';
import { useChessCore } from '../core/chess/useChessCore';
import { useT } from '../core/i18n';
import { usePageTitle } from '../kit/pageTitle';
import { LessonStage } from '../lessons/LessonStage';
import { entryAt, type LessonGame, type LessonRecord } from '../lessons/lessonTimeline';
import '../lessons/lessons.css';

interface SharedLesson {
  lesson: LessonRecord;
  games: Record<string, LessonGame>;
}

export function SharedLessonPage() {
  const { token = '' } = useParams();
  const t = useT();
  // The move list writes its moves through the chess core.
  const core = useChessCore();
  const shared = useQuery({
    queryKey: queryKeys.lessons.shared(token),
    queryFn: () => lessonsApi.sharedData(token) as Promise<SharedLesson>,
    retry: false,
  });
  const audio = useQuery({
    queryKey: queryKeys.lessons.sharedAudio(token),
    queryFn: () => lessonsApi.sharedAudio(token),
    enabled: !!shared.data?.lesson.audioType,
    staleTime: Infinity,
  });
  const audioUrl = useMemo(() => (audio.data ? URL.createObjectURL(audio.data) : null), [audio.data]);
  useEffect(() => () => void (audioUrl && URL.revokeObjectURL(audioUrl)), [audioUrl]);
  const [ms, setMs] = useState(0);
  usePageTitle(shared.data?.lesson.title ?? t('lesson.title'));

  if (shared.error || (!core.ready && core.error))
    return (
      <p role="alert" className="vk-error vk-page" data-testid="shared-lesson-error">
        {shared.error instanceof ApiError && shared.error.message
          ? shared.error.message
          : t('lesson.loadFailed')}
      </p>
    );
  if (!shared.data || !core.ready)
    return (
      <div className="vk-center" role="status">
        <div className="vk-spinner" aria-hidden="true" />
      </div>
    );
  const { lesson, games } = shared.data;
  const entry = entryAt(lesson.timeline, ms);
  const gameId = entry?.gameId ?? lesson.timeline[0]?.gameId ?? null;
  const game = gameId ? games[gameId] : undefined;
  return (
    <div className="vk-page vk-lesson" data-testid="shared-lesson">
      <h1 data-testid="lesson-title">{lesson.title}</h1>
      {game ? (
        <p className="vk-muted">
          {[`${game.white || '?'} – ${game.black || '?'}`, game.event].filter(Boolean).join(' · ')}
        </p>
      ) : null}
      <div className="vk-lesson-body">
        <LessonStage entry={entry} nodes={game?.nodes ?? []} startingFen={game?.startingFen} />
        <div className="vk-lesson-side">
          {audioUrl ? (
            <audio
              src={audioUrl}
              controls
              data-testid="lesson-audio"
              onTimeUpdate={(e) => setMs(e.currentTarget.currentTime * 1000)}
              onSeeked={(e) => setMs(e.currentTarget.currentTime * 1000)}
            />
          ) : (
            <p className="vk-muted">{lesson.audioType ? t('common.loading') : t('lesson.noAudio')}</p>
          )}
        </div>
      </div>
    </div>
  );
}
