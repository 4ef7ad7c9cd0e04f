// "Turn into an exercise": one engine search of the position gives the solution, which the user may
// cut, and the exercise is saved into an exercise collection (or a new one).
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { collectionsApi, gamesApi } from '../../core/api/index';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { readKey as readStored, writeKey } from '../../core/storage';
import { fetchEngineStatus, type EngineEntry } from '../host/catalogue';
import { singleSearch } from '../host/singleSearch';
import type { AnalysisLine } from '../host/uci';
import { scoreText } from '../panel/display';
import { engineLabel } from '../panel/EnginePanel';
import { Dialog } from '../../kit/Dialog';
import { notationClass, userSan } from '../../notation/display';
import {
  canSaveExercise,
  chooseExerciseEngine,
  EXERCISE_CATEGORIES,
  exerciseSearch,
  moveNumberLabel,
  solutionLength,
  solutionMoves,
  type ExerciseCategory,
  type SolutionCut,
} from './exerciseRules';
import { queryKeys } from '../../core/queries';

const REMEMBERED = 'vkExerciseCollection';

export interface ExerciseDialogProps {
  /** The stored game, or null for a free position. */
  gameId: string | null;
  nodeId: string | null;
  fen: string;
  engines: EngineEntry[];
  activeEngineIds: string[];
  canCreateCollection: boolean;
  onClose: () => void;
}

type Search =
  | { phase: 'searching' | 'finished'; line: AnalysisLine | null }
  | { phase: 'noMoves' | 'failed'; line: AnalysisLine | null };

interface Saved {
  gameId: string;
  name: string;
  already: boolean;
}

// The engine is chosen once the engines' status is read: before it, only the built-in engine is
// known, and a dialog opened early would search with it instead of the one the user has.
export function ExerciseDialog(props: ExerciseDialogProps) {
  const t = useT();
  const status = useQuery({
    queryKey: queryKeys.engines.status,
    queryFn: fetchEngineStatus,
    staleTime: 60_000,
    retry: false,
  });
  if (status.isPending)
    return (
      <Dialog
        title={t('game.exercise.title')}
        onClose={props.onClose}
        dismiss="cancel"
        testId="exercise-dialog"
      >
        <p className="vk-hint">{t('game.exercise.analysing')}</p>
      </Dialog>
    );
  return <ExerciseSearchDialog {...props} />;
}

function ExerciseSearchDialog({
  gameId,
  nodeId,
  fen,
  engines,
  activeEngineIds,
  canCreateCollection,
  onClose,
}: ExerciseDialogProps) {
  const t = useT();
  const { prefs } = usePrefs();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const collections = useQuery({ queryKey: queryKeys.collections.list, queryFn: collectionsApi.list });
  const writable = (collections.data ?? []).filter(
    (c) =>
      !!c.category &&
      (EXERCISE_CATEGORIES as readonly string[]).includes(c.category) &&
      (c.role === 'editor' || c.role === 'admin'),
  );

  // The engine is chosen once, when the dialog opens; a failing one may hand over to the built-in.
  const [engine, setEngine] = useState<EngineEntry | null>(() =>
    chooseExerciseEngine(engines, activeEngineIds),
  );
  const [takenOver, setTakenOver] = useState<string | null>(null);
  const [search, setSearch] = useState<Search>(() =>
    engine ? { phase: 'searching', line: null } : { phase: 'failed', line: null },
  );
  const cancel = useRef<() => void>(() => {});
  const builtin = engines.find((e) => e.kind === 'wasm') ?? null;
  useEffect(() => {
    if (!engine) return;
    cancel.current = singleSearch(fen, engine, exerciseSearch(engine).go, {
      onLine: (line) => setSearch({ phase: 'searching', line }),
      onEnd: (best) =>
        setSearch((s) => (best ? { phase: 'finished', line: best } : { phase: 'noMoves', line: s.line })),
      onError: () => {
        if (engine.kind !== 'wasm' && builtin && !takenOver) {
          setTakenOver(engineLabel(t, engine).split(' · ')[0]!);
          setSearch({ phase: 'searching', line: null });
          setEngine(builtin);
        } else setSearch((s) => ({ phase: 'failed', line: s.line }));
      },
    });
    return () => cancel.current();
    // A new search only when the engine changes (the hand-over).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [engine]);

  const remembered = readStored(REMEMBERED);
  const [chosen, setChosen] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const [name, setName] = useState('');
  const [category, setCategory] = useState<ExerciseCategory>('tactics');
  const [cut, setCut] = useState<SolutionCut | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<Saved | null>(null);
  const target = creating
    ? null
    : (chosen ?? (writable.some((c) => String(c.id) === remembered) ? remembered : null));
  const targetRecord = writable.find((c) => String(c.id) === target);

  const line = search.line;
  const moves = line ? solutionMoves(fen, line.uci) : [];
  const plies = solutionLength(cut, moves, line, fen);
  const engineName = engine ? engineLabel(t, engine, null).split(' · ')[0]! : '';
  const { target: targetDepth } = engine ? exerciseSearch(engine) : { target: null };
  const saveAllowed = canSaveExercise({
    hasTarget: creating ? name.trim() !== '' : !!targetRecord,
    plies: search.phase === 'noMoves' ? 0 : plies,
    finished: search.phase === 'finished',
    depth: line?.depth ?? 0,
    saving,
  });

  const save = async () => {
    if (!saveAllowed) return;
    cancel.current();
    setSaving(true);
    setError(null);
    try {
      const body: Record<string, unknown> = {
        ...(gameId ? { nodeId: nodeId ?? '' } : { fen }),
        moves: moves.slice(0, plies).map((m) => m.uci),
        ...(line
          ? {
              comment: t('game.exercise.comment', {
                eval: scoreText(line),
                engine: engineName,
                depth: line.depth,
              }),
            }
          : {}),
        annotator: engineName,
        ...(creating ? { newCollection: { name: name.trim(), category } } : {}),
      };
      const answer = (await gamesApi.toExercise(gameId ?? 'position', creating ? 'new' : target!, body)) as {
        gameId: string | number;
        targetId: string | number;
        targetName: string;
        createdCollection?: boolean;
        already?: boolean;
      };
      if (answer.createdCollection) {
        setChosen(String(answer.targetId));
        setCreating(false);
        writeKey(REMEMBERED, String(answer.targetId));
      }
      setSaved({ gameId: String(answer.gameId), name: answer.targetName, already: !!answer.already });
      void queryClient.invalidateQueries({ queryKey: queryKeys.collections.list });
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setSaving(false);
    }
  };

  const close = () => {
    cancel.current();
    onClose();
  };

  if (saved)
    return (
      <Dialog
        title={t('game.exercise.title')}
        onClose={close}
        testId="exercise-dialog"
        actions={
          <>
            <button type="button" onClick={close} data-testid="exercise-back">
              {t('game.exercise.back')}
            </button>
            <button
              type="button"
              className="vk-primary"
              onClick={() => {
                close();
                navigate(`/games/${saved.gameId}`);
              }}
              data-testid="exercise-open"
            >
              {t('game.exercise.open')}
            </button>
          </>
        }
      >
        <p role="status" data-testid="exercise-saved">
          {saved.already
            ? t('game.exercise.already', { name: saved.name })
            : t('game.exercise.saved', { name: saved.name })}
        </p>
      </Dialog>
    );

  return (
    <Dialog
      title={t('game.exercise.title')}
      onClose={close}
      testId="exercise-dialog"
      wide
      confirm={{
        label: t('game.exercise.create'),
        action: save,
        disabled: !saveAllowed,
        testId: 'exercise-create',
      }}
    >
      <p>{t('game.exercise.intro')}</p>
      <h3>{t('game.exercise.collection')}</h3>
      <button
        type="button"
        className="vk-exercise-target"
        onClick={() => setChoosing(!choosing)}
        data-testid="exercise-target"
      >
        {creating
          ? t('game.exercise.newCollection')
          : targetRecord
            ? `${targetRecord.name} · ${t(`game.exercise.category_${targetRecord.category}`)}`
            : t('game.exercise.choose')}
      </button>
      {choosing && (
        <section className="vk-exercise-chooser" data-testid="exercise-chooser">
          <h4>{t('game.exercise.chooserTitle')}</h4>
          <ul>
            {canCreateCollection && (
              <li>
                <button
                  type="button"
                  onClick={() => {
                    setCreating(true);
                    setChoosing(false);
                  }}
                  data-testid="exercise-new"
                >
                  <strong>{t('game.exercise.newCollection')}</strong>
                  <span className="vk-hint"> {t('game.exercise.newCollectionHint')}</span>
                </button>
              </li>
            )}
          </ul>
          <h5>{t('game.exercise.chooserHeading')}</h5>
          {writable.length === 0 ? (
            <p className="vk-hint">{t('game.exercise.noneWritable')}</p>
          ) : (
            <ul>
              {writable.map((c) => (
                <li key={c.id}>
                  <button
                    type="button"
                    aria-pressed={String(c.id) === target}
                    onClick={() => {
                      setChosen(String(c.id));
                      setCreating(false);
                      setChoosing(false);
                      writeKey(REMEMBERED, String(c.id));
                    }}
                  >
                    {c.name} · {t(`game.exercise.category_${c.category}`)}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
      {creating && (
        <div className="vk-form">
          <strong>{t('game.exercise.newCollection')}</strong>
          <input
            maxLength={120}
            value={name}
            onChange={(e) => setName(e.target.value)}
            placeholder={t('game.exercise.newName')}
            aria-label={t('game.exercise.newName')}
            data-testid="exercise-new-name"
          />
          <label>
            {t('game.exercise.theme')}{' '}
            <select value={category} onChange={(e) => setCategory(e.target.value as ExerciseCategory)}>
              {EXERCISE_CATEGORIES.map((c) => (
                <option key={c} value={c}>
                  {t(`game.exercise.category_${c}`)}
                </option>
              ))}
            </select>
          </label>
        </div>
      )}
      <h3>{t('game.exercise.solution')}</h3>
      {takenOver && <p className="vk-warning">{t('game.exercise.fallback', { engine: takenOver })}</p>}
      <p className="vk-exercise-status" data-testid="exercise-status">
        {search.phase === 'searching' && <span className="vk-spinner" aria-hidden="true" />} {engineName}
        {line && (
          <>
            {' · '}
            {search.phase === 'searching' && targetDepth !== null
              ? t('game.exercise.depthOf', { depth: line.depth, target: targetDepth })
              : t('game.exercise.depth', { depth: line.depth })}
            {' · '}
            <b>{scoreText(line)}</b>
          </>
        )}
        {!line && search.phase === 'searching' && <> · {t('game.exercise.analysing')}</>}
      </p>
      {search.phase === 'failed' && (
        <p className="vk-error" role="alert">
          {t('game.exercise.failed')}
        </p>
      )}
      {search.phase === 'noMoves' && (
        <p className="vk-error" role="alert">
          {t('game.exercise.noMoves')}
        </p>
      )}
      {search.phase !== 'noMoves' && moves.length > 0 && (
        <div className={`vk-exercise-moves ${notationClass(prefs)}`} data-testid="exercise-moves">
          {moves.map((m, i) => (
            <button
              key={`${i}:${m.uci}`}
              type="button"
              className={i < plies ? (i === plies - 1 ? 'vk-solution-last' : undefined) : 'vk-solution-after'}
              onClick={() => setCut({ first: moves[0]!.uci, plies: i + 1 })}
              data-testid="exercise-move"
            >
              {moveNumberLabel(m, i)}
              {userSan(m.san, prefs)}
            </button>
          ))}
        </div>
      )}
      {moves.length >= 2 && search.phase !== 'noMoves' && (
        <p className="vk-hint">{t('game.exercise.cutHint')}</p>
      )}
      {error && (
        <p className="vk-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
