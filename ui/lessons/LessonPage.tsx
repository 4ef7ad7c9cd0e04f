// A lesson (`/lessons/:id`): the audio with the board and the moves following its timeline, the
// user's place saved every few seconds and resumed, and the test of the lesson's exercises. Editors
// record the timeline while the audio plays: a move picked in the list, a game picked, an arrow or a
// square drawn on the board becomes a moment at that time. Those who manage it hand out its link and
// give it to other users.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { collectionsApi, gamesApi, lessonsApi } from '../core/api';
import { isLocalBackendReady } from '../core/bases';
import { queryKeys } from '../core/queries';
import type { NodeRecord } from '../core/chess';
import { useChessCore } from '../core/chess/useChessCore';
import { useT } from '../core/i18n';
import { usePageTitle } from '../kit/pageTitle';
import { LessonSharing } from './LessonSharing';
import { LessonStage } from './LessonStage';
import {
  drawAt,
  entryAt,
  LESSON_BRUSHES,
  lessonTestRoute,
  pickGame,
  PROGRESS_EVERY_MS,
  recordMoment,
  resumeAt,
  type Drawing,
  type LessonRecord,
  type TimelineEntry,
} from './lessonTimeline';
import './lessons.css';

// On the desktop the lesson's games are the cloud's: their ids are asked of it.
const cloudId = (id: string) => (isLocalBackendReady() ? `online:${id}` : id);
const plainId = (id: string) => id.replace(/^online:/, '');

export function LessonPage() {
  const t = useT();
  const { id = '' } = useParams();
  const client = useQueryClient();
  // The move list writes its moves through the chess core.
  const core = useChessCore();
  const lesson = useQuery({
    queryKey: queryKeys.lessons.one(id),
    queryFn: () => lessonsApi.get(id) as Promise<LessonRecord>,
  });
  const audio = useQuery({
    queryKey: queryKeys.lessons.audio(id),
    queryFn: () => lessonsApi.audio(id),
    enabled: !!lesson.data?.audioType,
    staleTime: Infinity,
  });
  usePageTitle(lesson.data?.title ?? t('lesson.title'));
  const audioUrl = useMemo(() => (audio.data ? URL.createObjectURL(audio.data) : null), [audio.data]);
  useEffect(() => () => void (audioUrl && URL.revokeObjectURL(audioUrl)), [audioUrl]);

  const player = useRef<HTMLAudioElement>(null);
  const [ms, setMs] = useState(0);
  const [recorded, setRecorded] = useState<TimelineEntry[] | null>(null);
  const [recording, setRecording] = useState(false);
  const [brush, setBrush] = useState<string>('green');
  const [saveError, setSaveError] = useState('');
  const timeline = recorded ?? lesson.data?.timeline ?? [];
  const entry = entryAt(timeline, ms);
  const gameId = entry?.gameId ?? timeline[0]?.gameId ?? null;
  // A lesson given alone carries its games; otherwise they are read from its collection.
  const carried = lesson.data?.games;
  const moves = useQuery({
    queryKey: queryKeys.game.moves(cloudId(gameId ?? '')),
    queryFn: () => gamesApi.moves(cloudId(gameId as string)),
    enabled: !!gameId && !!lesson.data && !carried,
  });
  const nodes: NodeRecord[] = (carried && gameId ? carried[gameId]?.nodes : moves.data) ?? [];
  // The games an editor may put on the board: the collection's, or those the lesson carries.
  const collectionGames = useQuery({
    queryKey: queryKeys.lessons.games(lesson.data?.collectionId ?? ''),
    queryFn: () => collectionsApi.allGames(cloudId(lesson.data?.collectionId ?? ''), {}, 500),
    enabled: recording && !!lesson.data && !carried,
  });
  const pickable = carried
    ? Object.entries(carried).map(([gid, g]) => ({ id: gid, label: `${g.white || '?'} – ${g.black || '?'}` }))
    : (collectionGames.data ?? []).map((g) => ({
        id: plainId(String(g.id)),
        label: `${g.white || '?'} – ${g.black || '?'}${g.event ? ` (${g.event})` : ''}`,
      }));

  // The place is saved while the audio plays, when it stops, and at the end (completed).
  const save = (completed?: boolean) => {
    const el = player.current;
    if (!el || !lesson.data) return;
    lessonsApi
      .saveProgress(id, Math.round(el.currentTime * 1000), completed)
      .then(() => setSaveError(''))
      .catch(() => setSaveError(t('lesson.progressFailed')));
  };
  const saveRef = useRef(save);
  useEffect(() => {
    saveRef.current = save;
  });
  const [playing, setPlaying] = useState(false);
  useEffect(() => {
    if (!playing) return;
    const timer = window.setInterval(() => saveRef.current(), PROGRESS_EVERY_MS);
    return () => window.clearInterval(timer);
  }, [playing]);

  if (lesson.error || (!core.ready && core.error))
    return (
      <div className="vk-page" data-testid="lesson-missing">
        <p role="alert">{t('lesson.loadFailed')}</p>
      </div>
    );
  if (!lesson.data || !core.ready)
    return (
      <div className="vk-center" role="status">
        <div className="vk-spinner" aria-hidden="true" />
      </div>
    );
  const data = lesson.data;
  const now = () => Math.round((player.current?.currentTime ?? 0) * 1000);

  const pickMove = (picked: NodeRecord) => {
    if (!recording || !gameId) return;
    setRecorded(
      recordMoment(timeline, { atMs: now(), gameId, nodeId: String(picked.id), arrows: [], squares: [] }),
    );
  };
  const draw = (drawing: Drawing) => {
    if (recording) setRecorded(drawAt(timeline, now(), drawing, brush));
  };
  const saveTimeline = () => {
    lessonsApi
      .update(id, { timeline })
      .then((saved) => {
        client.setQueryData(queryKeys.lessons.one(id), saved);
        setRecorded(null);
        setRecording(false);
        setSaveError('');
      })
      .catch((e: unknown) => setSaveError(e instanceof Error ? e.message : t('lesson.saveFailed')));
  };

  return (
    <div className="vk-page vk-lesson" data-testid="lesson-page">
      <h1 data-testid="lesson-title">{data.title}</h1>
      <div className="vk-lesson-body">
        <LessonStage
          entry={entry}
          nodes={nodes}
          startingFen={carried && gameId ? carried[gameId]?.startingFen : null}
          onSelect={pickMove}
          onArrowDrawn={(orig, dest) => draw({ kind: 'arrow', orig, dest })}
          onSquareRightClick={(orig) => draw({ kind: 'square', orig })}
        />
        <div className="vk-lesson-side">
          {audioUrl ? (
            <audio
              ref={player}
              src={audioUrl}
              controls
              data-testid="lesson-audio"
              onLoadedMetadata={(e) => {
                const el = e.currentTarget;
                const duration = Number.isFinite(el.duration) ? el.duration * 1000 : null;
                el.currentTime = resumeAt(data.progress, duration) / 1000;
                setMs(el.currentTime * 1000);
              }}
              onTimeUpdate={(e) => setMs(e.currentTarget.currentTime * 1000)}
              onSeeked={(e) => setMs(e.currentTarget.currentTime * 1000)}
              onPlay={() => setPlaying(true)}
              onPause={() => {
                setPlaying(false);
                save();
              }}
              onEnded={() => {
                setPlaying(false);
                save(true);
              }}
            />
          ) : (
            <p className="vk-muted">{data.audioType ? t('common.loading') : t('lesson.noAudio')}</p>
          )}
          {saveError ? (
            <p role="alert" className="vk-error" data-testid="lesson-error">
              {saveError}
            </p>
          ) : null}
          <div className="vk-row">
            <Link
              to={lessonTestRoute(data.collectionUses ?? [], data.collectionId)}
              data-testid="lesson-test"
              title={t('lesson.testHint')}
            >
              {t('lesson.testNext')}
            </Link>
          </div>
          {data.canEdit ? (
            <div className="vk-lesson-editor" data-testid="lesson-editor">
              <label>
                <input
                  type="checkbox"
                  checked={recording}
                  onChange={(e) => setRecording(e.target.checked)}
                  data-testid="lesson-record"
                />{' '}
                {t('lesson.record')}
              </label>
              <p className="vk-hint">{t('lesson.recordHint')}</p>
              {recording ? (
                <>
                  <label>
                    {t('lesson.pickGame')}{' '}
                    <select
                      value=""
                      data-testid="lesson-game-picker"
                      onChange={(e) =>
                        e.target.value && setRecorded(pickGame(timeline, now(), e.target.value))
                      }
                    >
                      <option value="">{t('lesson.pickGameNone')}</option>
                      {pickable.map((g) => (
                        <option key={g.id} value={g.id}>
                          {g.label}
                        </option>
                      ))}
                    </select>
                  </label>
                  <fieldset className="vk-lesson-brushes">
                    <legend>{t('lesson.brush')}</legend>
                    {LESSON_BRUSHES.map((b) => (
                      <label key={b}>
                        <input
                          type="radio"
                          name="lesson-brush"
                          checked={brush === b}
                          onChange={() => setBrush(b)}
                          data-testid={`lesson-brush-${b}`}
                        />{' '}
                        {t(`lesson.brushes.${b}`)}
                      </label>
                    ))}
                  </fieldset>
                  <p className="vk-hint">{t('lesson.drawHint')}</p>
                </>
              ) : null}
              <button
                type="button"
                disabled={!recorded}
                onClick={saveTimeline}
                data-testid="lesson-save-timeline"
              >
                {t('lesson.saveTimeline')}
              </button>
            </div>
          ) : null}
          {data.canManage ? <LessonSharing lessonId={id} /> : null}
        </div>
      </div>
    </div>
  );
}
