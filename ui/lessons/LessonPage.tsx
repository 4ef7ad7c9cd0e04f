// A lesson (`/lessons/:id`): the audio with the board and the moves following its timeline, the
// user's place saved every few seconds and resumed, and the test of the lesson's exercises. Editors
// record the timeline while the audio plays: a move picked in the list becomes a moment at that time.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { gamesApi, lessonsApi } from '../core/api';
import { isLocalBackendReady } from '../core/bases';
import { queryKeys } from '../core/queries';
import { completeFen, type NodeRecord } from '../core/chess';
import { useChessCore } from '../core/chess/useChessCore';
import { useT } from '../core/i18n';
import { usePageTitle } from '../kit/pageTitle';
import { DrillMoves } from '../training/exercises/DrillMoves';
import { TrainerBoard } from '../training/trainer/TrainerBoard';
import {
  boardShapes,
  entryAt,
  lessonTestRoute,
  PROGRESS_EVERY_MS,
  recordMoment,
  resumeAt,
  type LessonRecord,
  type TimelineEntry,
} from './lessonTimeline';
import './lessons.css';

const START_FEN = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';

// On the desktop the lesson's games are the cloud's: their ids are asked of it.
const cloudGameId = (id: string) => (isLocalBackendReady() ? `online:${id}` : id);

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
  const [saveError, setSaveError] = useState('');
  const timeline = recorded ?? lesson.data?.timeline ?? [];
  const entry = entryAt(timeline, ms);
  const gameId = entry?.gameId ?? timeline[0]?.gameId ?? null;
  const moves = useQuery({
    queryKey: queryKeys.game.moves(cloudGameId(gameId ?? '')),
    queryFn: () => gamesApi.moves(cloudGameId(gameId as string)),
    enabled: !!gameId,
  });
  const nodes: NodeRecord[] = moves.data ?? [];
  const node = entry?.nodeId ? nodes.find((n) => String(n.id) === entry.nodeId) : undefined;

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
  const shapes = boardShapes(entry);

  const pickMove = (picked: NodeRecord) => {
    if (!recording || !gameId) return;
    setRecorded(
      recordMoment(timeline, {
        atMs: Math.round((player.current?.currentTime ?? 0) * 1000),
        gameId,
        nodeId: String(picked.id),
        arrows: [],
        squares: [],
      }),
    );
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
        <div className="vk-lesson-board" data-testid="lesson-board" data-fen={node?.fen ?? START_FEN}>
          <TrainerBoard
            fen={node ? completeFen(node.fen) : START_FEN}
            side="white"
            canMove={false}
            lastMoveUci={node?.moveUci ?? ''}
            arrows={shapes.arrows}
            squares={shapes.squares}
            onMove={() => false}
          />
        </div>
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
          <DrillMoves nodes={nodes} currentId={node ? String(node.id) : null} onSelect={pickMove} />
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
        </div>
      </div>
    </div>
  );
}
