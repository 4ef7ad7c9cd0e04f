// The welcome assistant: who the user is, language and board, their FIDE ID, online accounts and
// goals. Every step can be skipped; finishing stores the answers, which the server also sets in the
// preferences, and the record is read again.
import { useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import { Board } from '../../board/Board';
import { isLocalBackendReady } from '../../core/bases';
import { useChessCore } from '../../core/chess/useChessCore';
import { onboardingApi, type FidePlayer } from '../../core/api/misc';
import { cloud } from '../../core/api/http';
import { useAuth } from '../../core/AuthProvider';
import { ApiError } from '../../core/apiError';
import { LANGUAGES, setLanguage, useLanguage, useT } from '../../core/i18n';
import { BOARD_THEMES, PIECE_SETS } from '../../core/prefs';
import { usePrefs } from '../../core/PrefsProvider';
import { PREFS_REFRESH_EVENT } from '../../core/prefsStore';
import { readKey, writeKey } from '../../core/storage';
import { errorText } from '../../kit/errorText';
import { usePageTitle } from '../../kit/pageTitle';
import { useAction } from '../../kit/useAction';
import { FormError } from '../auth/AuthCard';
import { requestWelcomeTour } from '../tour/tourStore';
import {
  answersOf,
  fideIdFrom,
  GOALS,
  ROLES,
  stepAfter,
  STEPS,
  type AssistantState,
  type Step,
  WELCOME_SKIPPED_KEY,
} from './onboardingRules';
import './onboarding.css';

// A position with every kind of piece, to judge the colours and the drawings by.
const PREVIEW_FEN = 'r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4';

function Choices<V extends string>({
  name,
  values,
  value,
  label,
  hint,
  onChange,
}: {
  name: string;
  values: readonly V[];
  value: V | null;
  label: (v: V) => string;
  hint?: (v: V) => string;
  onChange: (v: V) => void;
}) {
  return (
    <div className="vk-ob-choices" role="radiogroup">
      {values.map((v) => (
        <label key={v} className="vk-ob-choice" data-testid={`onboarding-${name}-${v}`}>
          <input type="radio" name={name} checked={value === v} onChange={() => onChange(v)} />
          <span>
            <strong>{label(v)}</strong>
            {hint && <span className="vk-hint">{hint(v)}</span>}
          </span>
        </label>
      ))}
    </div>
  );
}

// The board draws its position through the chess core, loaded with the first board shown.
function PreviewBoard({ boardTheme, pieceSet }: Pick<AssistantState, 'boardTheme' | 'pieceSet'>) {
  const t = useT();
  const core = useChessCore();
  return (
    <div className="vk-ob-board" data-testid="onboarding-board">
      {core.ready ? (
        <Board
          label={t('onboarding.look.preview')}
          fen={PREVIEW_FEN}
          orientation="white"
          canMove={false}
          boardTheme={boardTheme}
          pieceSet={pieceSet}
        />
      ) : (
        <span className="vk-muted">{core.error ?? t('common.loading')}</span>
      )}
    </div>
  );
}

function FideStep({ me, onMe }: { me: FidePlayer | null; onMe: (player: FidePlayer | null) => void }) {
  const t = useT();
  const [text, setText] = useState(me?.fideId ?? '');
  const [found, setFound] = useState<FidePlayer | null>(me);
  const { busy, error, setError, run } = useAction();

  const lookUp = () => {
    const id = fideIdFrom(text);
    if (!id) return setError(t('onboarding.fide.invalid'));
    setFound(null);
    onMe(null);
    void run(
      async () => setFound(await onboardingApi.fide(id)),
      (e) => errorText(e),
    );
  };
  const rating = (n: number | null) => (n === null ? t('onboarding.fide.unrated') : String(n));

  return (
    <>
      <p className="vk-muted">{t('onboarding.fide.hint')}</p>
      <form
        className="vk-inline"
        onSubmit={(e) => {
          e.preventDefault();
          lookUp();
        }}
      >
        <label className="vk-visually-hidden" htmlFor="onboarding-fide-id">
          {t('onboarding.fide.label')}
        </label>
        <input
          id="onboarding-fide-id"
          inputMode="numeric"
          autoComplete="off"
          placeholder={t('onboarding.fide.label')}
          value={text}
          data-testid="onboarding-fide-id"
          onChange={(e) => setText(e.target.value)}
        />
        <button type="submit" disabled={busy} data-testid="onboarding-fide-look-up">
          {t('onboarding.fide.lookUp')}
        </button>
      </form>
      <FormError text={error} />
      {found && (
        <div className="vk-panel" data-testid="onboarding-fide-player">
          <strong>{found.title ? `${found.title} ${found.name}` : found.name}</strong>
          {found.federation && <span className="vk-muted">{found.federation}</span>}
          <span className="vk-muted">
            {t('onboarding.fide.ratings', {
              standard: rating(found.standard),
              rapid: rating(found.rapid),
              blitz: rating(found.blitz),
            })}
          </span>
          {me?.fideId === found.fideId ? (
            <p className="vk-ob-confirmed" data-testid="onboarding-fide-confirmed">
              {t('onboarding.fide.confirmed', { name: found.name })}{' '}
              <button type="button" className="vk-link" onClick={() => onMe(null)}>
                {t('onboarding.fide.notMe')}
              </button>
            </p>
          ) : (
            <div className="vk-actions">
              <button
                type="button"
                className="vk-primary"
                data-testid="onboarding-fide-me"
                onClick={() => onMe(found)}
              >
                {t('onboarding.fide.thisIsMe')}
              </button>
            </div>
          )}
        </div>
      )}
    </>
  );
}

function StepBody({
  step,
  state,
  change,
}: {
  step: Step;
  state: AssistantState;
  change: (fields: Partial<AssistantState>) => void;
}): ReactNode {
  const t = useT();
  const { setPrefs } = usePrefs();
  switch (step) {
    case 'role':
      return (
        <Choices
          name="role"
          values={ROLES}
          value={state.role}
          label={(r) => t(`onboarding.role.${r}`)}
          hint={(r) => t(`onboarding.role.${r}Hint`)}
          onChange={(role) => change({ role })}
        />
      );
    case 'look':
      // The look is applied at once, so that the assistant itself speaks the chosen language.
      return (
        <div className="vk-ob-look">
          <div className="vk-form">
            {(
              [
                ['language', 'settings.language', LANGUAGES.map((l) => [l.code, l.name])],
                [
                  'boardTheme',
                  'prefs.boardTheme',
                  Object.keys(BOARD_THEMES).map((k) => [k, t(`prefs.theme_${k}`)]),
                ],
                ['pieceSet', 'prefs.pieceSet', PIECE_SETS.map((k) => [k, t(`prefs.pieces_${k}`)])],
              ] as const
            ).map(([field, labelKey, options]) => (
              <label key={field}>
                {t(labelKey)}
                <select
                  value={state[field]}
                  data-testid={`onboarding-${field}`}
                  onChange={(e) => {
                    const value = e.target.value;
                    change({ [field]: value, lookChanged: true });
                    if (field === 'language') setLanguage(value);
                    setPrefs({ [field]: value });
                  }}
                >
                  {options.map(([value, label]) => (
                    <option key={value} value={value}>
                      {label}
                    </option>
                  ))}
                </select>
              </label>
            ))}
          </div>
          <PreviewBoard boardTheme={state.boardTheme} pieceSet={state.pieceSet} />
        </div>
      );
    case 'fide':
      return <FideStep me={state.me} onMe={(me) => change({ me })} />;
    case 'accounts':
      return (
        <div className="vk-form">
          <p className="vk-muted">{t('onboarding.accounts.hint')}</p>
          <label>
            Lichess
            <input
              value={state.lichess}
              autoComplete="off"
              data-testid="onboarding-lichess"
              onChange={(e) => change({ lichess: e.target.value })}
            />
          </label>
          <label>
            Chess.com
            <input
              value={state.chesscom}
              autoComplete="off"
              data-testid="onboarding-chesscom"
              onChange={(e) => change({ chesscom: e.target.value })}
            />
          </label>
        </div>
      );
    case 'goals':
      return (
        <div className="vk-ob-choices">
          {GOALS.map((g) => (
            <label key={g} className="vk-ob-choice" data-testid={`onboarding-goal-${g}`}>
              <input
                type="checkbox"
                checked={state.goals.includes(g)}
                onChange={(e) =>
                  change({
                    goals: e.target.checked ? [...state.goals, g] : state.goals.filter((x) => x !== g),
                  })
                }
              />
              <strong>{t(`onboarding.goals.${g}`)}</strong>
            </label>
          ))}
        </div>
      );
  }
}

export function OnboardingPage() {
  const t = useT();
  const language = useLanguage();
  const { prefs } = usePrefs();
  const { user, markOnboarded } = useAuth();
  const navigate = useNavigate();
  const { busy, error, run } = useAction();
  const [step, setStep] = useState<Step>('role');
  const [state, setState] = useState<AssistantState>(() => ({
    role: null,
    language,
    boardTheme: prefs.boardTheme,
    pieceSet: prefs.pieceSet as AssistantState['pieceSet'],
    lookChanged: false,
    me: null,
    lichess: '',
    chesscom: '',
    goals: [],
  }));
  usePageTitle(t('onboarding.title'));
  const change = (fields: Partial<AssistantState>) => setState((s) => ({ ...s, ...fields }));
  const leave = () => {
    markOnboarded();
    navigate('/', { replace: true });
  };

  const skip = async () => {
    try {
      await onboardingApi.skip();
    } catch (e) {
      // A server without the welcome assistant cannot record the skip: this window remembers it so
      // that a reload does not bring the page back.
      if (!(e instanceof ApiError && e.status === 404)) throw e;
      if (user) writeKey(WELCOME_SKIPPED_KEY, String(user.id), 'session');
    }
    leave();
  };

  const finish = async () => {
    const answers = answersOf(state);
    await onboardingApi.finish(answers);
    // On the desktop the cloud keeps the same answers, so that the user's other devices do not ask
    // again and its copy of the preferences agrees when both are read back.
    if (isLocalBackendReady() && readKey('cloudToken'))
      await cloud.post('/onboarding/finish', answers).catch(() => undefined);
    window.dispatchEvent(new Event(PREFS_REFRESH_EVENT));
    requestWelcomeTour();
    leave();
  };

  const index = STEPS.indexOf(step);
  const previous = stepAfter(step, -1);
  const next = stepAfter(step, 1);
  return (
    <section className="vk-page vk-ob" data-testid="onboarding" data-step={step}>
      <header className="vk-ob-head">
        <h1>{t('onboarding.title')}</h1>
        <button
          type="button"
          className="vk-link"
          disabled={busy}
          data-testid="onboarding-skip"
          onClick={() => void run(skip, (e) => errorText(e))}
        >
          {t('onboarding.skip')}
        </button>
      </header>
      {index === 0 && <p className="vk-muted">{t('onboarding.intro')}</p>}
      <p className="vk-hint" aria-live="polite">
        {t('onboarding.stepOf', { step: index + 1, total: STEPS.length })}
      </p>
      <h2>{t(`onboarding.${step}.title`)}</h2>
      <StepBody step={step} state={state} change={change} />
      <FormError text={error} />
      <div className="vk-actions">
        {previous && (
          <button
            type="button"
            disabled={busy}
            data-testid="onboarding-back"
            onClick={() => setStep(previous)}
          >
            {t('onboarding.back')}
          </button>
        )}
        {next ? (
          <button
            type="button"
            className="vk-primary"
            data-testid="onboarding-next"
            onClick={() => setStep(next)}
          >
            {t('onboarding.next')}
          </button>
        ) : (
          <button
            type="button"
            className="vk-primary"
            disabled={busy}
            data-testid="onboarding-finish"
            onClick={() => void run(finish, (e) => errorText(e))}
          >
            {t('onboarding.finish')}
          </button>
        )}
      </div>
    </section>
  );
}
