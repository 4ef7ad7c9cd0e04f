// The class panel of coach and students: Chat, Question and Class tabs. A new question switches a
// student's panel to it. The coach's controls (hands, the board, removing someone, the notation
// switch, questions) act through the class endpoints; a failure shows one line.
import { useEffect, useRef, useState } from 'react';
import { ApiError } from '../../core/apiError';
import { classApi, moderationApi } from '../../core/api';
import type { ReportReason } from '../../core/api/misc';
import { showNotice } from '../../core/notices';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { Figurine } from '../../notation/Figurine';
import { Board } from '../../board/Board';
import { sanOf, type BoardMove } from '../../board/legal';
import { ConfirmDialog } from '../../kit/Dialog';
import { orderSeats, type ChatMessage, type SeatView } from './classRules';
import { SeatNameField } from './SeatNameField';
import type { Seat } from './seats';

export interface ClassView {
  code: string;
  state: { fen: string; title: string; orientation: 'white' | 'black' } & Record<string, unknown>;
  coach: string;
  driver: { seatId: string; name: string } | null;
  watching: { count: number; guests: number };
  seats: SeatView[];
  hands: { seatId: string }[];
  settings: { showNotation: boolean };
  video: boolean;
}

export interface Quiz {
  id: string;
  status: 'open' | 'revealed';
  fen: string;
  prompt: string;
  solution?: { uci: string; san: string };
  results?: { uci: string; san: string; names: string[] }[];
  answers?: { seatId: string; name: string; move: string; san: string; comment: string }[];
}

type Tab = 'chat' | 'question' | 'class';
const TAB_TEXTS: Record<Tab, string> = {
  chat: 'liveClass.tabChat',
  question: 'liveClass.tabQuestion',
  class: 'liveClass.tabClass',
};

export interface ClassPanelProps {
  code: string;
  view: ClassView | null;
  chat: readonly ChatMessage[];
  quiz: Quiz | null;
  coach: boolean;
  /** The position the coach would ask about. */
  coachFen?: string;
  /** Acts with the person's seat (students); null when they have none. */
  withSeat?: <T>(run: (seat: Seat) => Promise<T>) => Promise<T | null>;
  mySeatId?: string | null;
  needsName?: boolean;
  onName?: (name: string) => void;
  /** Signed in: messages written with an account can be reported. */
  signedIn?: boolean;
  /** The coach's board: a game from a collection onto it, or the driving student's line brought to it. */
  onLoadGame?: () => void;
  onBringLine?: () => void;
}

// The reasons a chat message is reported for, as the moderation records them.
const CHAT_REPORT_REASONS: [string, ReportReason][] = [
  ['spam', 'spam'],
  ['abuse', 'harassment'],
  ['inappropriate', 'inappropriate'],
  ['other', 'other'],
];

export function ClassPanel(props: ClassPanelProps) {
  const t = useT();
  const [tab, setTab] = useState<Tab>('chat');
  const lastQuiz = useRef<string>('');
  useEffect(() => {
    const key = props.quiz ? `${props.quiz.id}:${props.quiz.status}` : '';
    if (key && key !== lastQuiz.current && !props.coach) setTab('question');
    lastQuiz.current = key;
  }, [props.quiz, props.coach]);
  return (
    <section className="vk-class-panel" data-testid="class-panel">
      <div role="tablist" className="vk-class-tabs">
        {(['chat', 'question', 'class'] as const).map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            data-testid={`class-tab-${id}`}
          >
            {t(TAB_TEXTS[id])}
          </button>
        ))}
      </div>
      {tab === 'chat' && <ChatTab {...props} />}
      {tab === 'question' && <QuestionTab key={props.quiz?.id ?? ''} {...props} />}
      {tab === 'class' && <SeatsTab {...props} />}
    </section>
  );
}

function NamePrompt({ onName }: { onName?: (name: string) => void }) {
  const t = useT();
  const [name, setName] = useState('');
  return (
    <form
      className="vk-class-name"
      onSubmit={(e) => {
        e.preventDefault();
        if (name.trim()) onName?.(name.trim().slice(0, 40));
      }}
    >
      <SeatNameField value={name} onChange={setName} testId="class-name" />
      <button type="submit">{t('liveClass.send')}</button>
    </form>
  );
}

/** The name a guest gives for a seat (chat, answers, video). */
function ChatTab({ code, chat, coach, withSeat, needsName, onName, signedIn, mySeatId }: ClassPanelProps) {
  const t = useT();
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const [reporting, setReporting] = useState<ChatMessage | null>(null);
  // Nobody reports their own words, and a guest's have no account behind them.
  const reportable = (m: ChatMessage) =>
    !!signedIn && !!m.account && (coach ? !m.coach : m.coach || m.seatId !== mySeatId);
  const send = async () => {
    const body = text.trim();
    if (!body) return;
    setError('');
    try {
      if (coach) await classApi.chat(code, body);
      else if (!(await withSeat?.((seat) => classApi.chat(code, body, seat.token)))) return;
      setText('');
    } catch (e) {
      setError(
        e instanceof ApiError && e.status === 429 ? t('liveClass.tooFast') : t('liveClass.sendFailed'),
      );
    }
  };
  return (
    <div className="vk-class-chat">
      <ol className="vk-class-messages" data-testid="class-messages">
        {chat.map((m) => (
          <li key={m.id} className={m.coach ? 'vk-class-coach-line' : undefined}>
            <strong>{m.name}</strong> {m.text}
            {reportable(m) && (
              <button
                type="button"
                className="vk-link vk-class-report"
                onClick={() => setReporting(m)}
                data-testid="class-report"
              >
                {t('liveClass.report')}
              </button>
            )}
          </li>
        ))}
      </ol>
      {reporting && <ReportForm code={code} message={reporting} onDone={() => setReporting(null)} />}
      {needsName && !coach ? (
        <>
          <p>{t('liveClass.nameToWrite')}</p>
          <NamePrompt onName={onName} />
        </>
      ) : (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void send();
          }}
        >
          <input
            value={text}
            maxLength={500}
            aria-label={t('liveClass.message')}
            onChange={(e) => setText(e.target.value)}
            data-testid="class-chat-input"
          />
          <button type="submit">{t('liveClass.send')}</button>
        </form>
      )}
      {error && (
        <p className="vk-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function ReportForm({ code, message, onDone }: { code: string; message: ChatMessage; onDone: () => void }) {
  const t = useT();
  const [reason, setReason] = useState<ReportReason | ''>('');
  const [error, setError] = useState('');
  const send = async () => {
    if (!reason) return;
    setError('');
    try {
      await moderationApi.reportClassMessage(code, message.id, reason);
      showNotice({ kind: 'success', text: t('moderation.sent') });
      onDone();
    } catch {
      setError(t('liveClass.sendFailed'));
    }
  };
  return (
    <form
      className="vk-class-report-form"
      data-testid="class-report-form"
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      <p>{t('liveClass.reportMessage', { name: message.name })}</p>
      <select
        value={reason}
        onChange={(e) => setReason(e.target.value as ReportReason)}
        aria-label={t('moderation.reason')}
        data-testid="class-report-reason"
      >
        <option value="">{t('moderation.chooseReason')}</option>
        {CHAT_REPORT_REASONS.map(([shown, recorded]) => (
          <option key={shown} value={recorded}>
            {t(`liveClass.reportReasons.${shown}`)}
          </option>
        ))}
      </select>
      <button type="submit" disabled={!reason} data-testid="class-report-send">
        {t('moderation.send')}
      </button>
      <button type="button" onClick={onDone}>
        {t('common.cancel')}
      </button>
      {error && <p className="vk-error">{error}</p>}
    </form>
  );
}

function QuestionTab({
  code,
  quiz,
  coach,
  coachFen,
  withSeat,
  mySeatId,
  needsName,
  onName,
}: ClassPanelProps) {
  const t = useT();
  const { prefs } = usePrefs();
  const [prompt, setPrompt] = useState('');
  const [move, setMove] = useState<{ uci: string; san: string } | null>(null);
  const [comment, setComment] = useState('');
  const [sent, setSent] = useState<string | null>(null);
  const [error, setError] = useState('');
  const control = (run: () => Promise<unknown>) => async () => {
    setError('');
    try {
      await run();
    } catch {
      setError(t('liveClass.controlFailed'));
    }
  };
  const ask = control(() => classApi.quizStart(code, prompt.trim(), coachFen ?? ''));
  const onMove = (m: BoardMove) => {
    if (!quiz) return false;
    const san = sanOf(quiz.fen, m);
    if (!san) return false;
    setMove({ uci: `${m.from}${m.to}${m.promotion ?? ''}`, san });
    return true;
  };
  const answer = async () => {
    if (!quiz || !move) return;
    setError('');
    try {
      // The answer is taken with an empty 204: the seat's run says whether it was sent (null: no seat).
      const sentAnswer = await withSeat?.(async (seat) => {
        await classApi.quizAnswer(code, {
          seat: seat.token,
          quizId: quiz.id,
          move: move.uci,
          comment: comment.trim(),
        });
        return true;
      });
      if (sentAnswer) setSent(move.san);
    } catch (e) {
      setError(
        e instanceof ApiError && e.status === 409 ? t('liveClass.closedQuestion') : t('liveClass.sendFailed'),
      );
    }
  };
  if (!quiz)
    return coach ? (
      <div className="vk-class-question">
        <input
          value={prompt}
          placeholder={t('liveClass.prompt')}
          onChange={(e) => setPrompt(e.target.value)}
        />
        <button type="button" onClick={() => void ask()} data-testid="class-ask">
          {t('liveClass.ask')}
        </button>
        {error && <p className="vk-error">{error}</p>}
      </div>
    ) : (
      <p>{t('liveClass.noQuestion')}</p>
    );
  const revealed = quiz.status === 'revealed';
  const mine = quiz.results?.find((r) => r.uci === (sent ? move?.uci : undefined));
  return (
    <div className="vk-class-question" data-testid="class-question">
      <p className="vk-class-prompt">{quiz.prompt || t('liveClass.defaultPrompt')}</p>
      <div className="vk-class-quiz-board">
        <Board
          fen={move ? quiz.fen : quiz.fen}
          orientation={quiz.fen.split(' ')[1] === 'b' ? 'black' : 'white'}
          canMove={!revealed && (coach || !sent)}
          lastMove={move ? [move.uci.slice(0, 2), move.uci.slice(2, 4)] : null}
          boardTheme={prefs.boardTheme}
          pieceSet={prefs.pieceSet}
          onMove={onMove}
        />
      </div>
      {move && !revealed && (
        <p>
          <Figurine san={move.san} notation={prefs.notation} set={prefs.figurineSet} />
        </p>
      )}
      {coach ? (
        <>
          {!revealed && <p className="vk-hint">{t('liveClass.solutionHint')}</p>}
          {(quiz.answers ?? []).length > 0 && (
            <ul className="vk-class-answers" data-testid="class-answers">
              {(quiz.answers ?? []).map((a) => (
                <li key={a.seatId}>
                  <strong>{a.name}</strong>{' '}
                  <Figurine san={a.san} notation={prefs.notation} set={prefs.figurineSet} /> {a.comment}
                </li>
              ))}
            </ul>
          )}
          {!revealed && (
            <button
              type="button"
              onClick={() => void control(() => classApi.quizReveal(code, move ? { uci: move.uci } : null))()}
              data-testid="class-reveal"
            >
              {t('liveClass.reveal')}
            </button>
          )}
          <button type="button" onClick={() => void control(() => classApi.quizClose(code))()}>
            {t('liveClass.closeQuestion')}
          </button>
          <button type="button" onClick={() => void ask()}>
            {t('liveClass.another')}
          </button>
        </>
      ) : revealed ? null : needsName ? (
        <NamePrompt onName={onName} />
      ) : sent ? (
        <p data-testid="class-sent">{t('liveClass.sent', { move: sent })}</p>
      ) : (
        <>
          <input
            value={comment}
            placeholder={t('liveClass.explanation')}
            onChange={(e) => setComment(e.target.value)}
          />
          <button
            type="button"
            disabled={!move || !mySeatId}
            onClick={() => void answer()}
            data-testid="class-answer"
          >
            {t('liveClass.send')}
          </button>
          <p className="vk-hint">{t('liveClass.private')}</p>
        </>
      )}
      {revealed && (
        <div data-testid="class-results">
          {quiz.solution && <p>{t('liveClass.solution', { move: quiz.solution.san })}</p>}
          {sent && quiz.solution && (
            <p>{mine && quiz.solution.uci === mine.uci ? t('liveClass.correct') : t('liveClass.wrong')}</p>
          )}
          <ul>
            {(quiz.results ?? []).map((r) => (
              <li key={r.uci}>
                <strong>
                  <Figurine san={r.san} notation={prefs.notation} set={prefs.figurineSet} />
                </strong>{' '}
                {r.names.join(', ')}
              </li>
            ))}
          </ul>
        </div>
      )}
      {error && <p className="vk-error">{error}</p>}
    </div>
  );
}

function SeatsTab({ code, view, coach, withSeat, mySeatId, onLoadGame, onBringLine }: ClassPanelProps) {
  const t = useT();
  const [error, setError] = useState('');
  const [removing, setRemoving] = useState<SeatView | null>(null);
  if (!view) return null;
  const control = (run: () => Promise<unknown>) => () => {
    setError('');
    void run().catch(() => setError(t('liveClass.controlFailed')));
  };
  const mine = view.seats.find((s) => s.id === mySeatId);
  return (
    <div className="vk-class-seats">
      <p>
        {t('liveClass.coachLabel')}: <strong>{view.coach}</strong> ·{' '}
        {t('liveClass.watching', { count: view.watching.count })}
      </p>
      {!coach && (
        <button
          type="button"
          onClick={control(async () => {
            await withSeat?.((seat) => classApi.hand(code, { seat: seat.token, up: mine?.hand == null }));
          })}
          data-testid="class-hand"
        >
          {mine?.hand != null ? t('liveClass.lowerHand') : t('liveClass.raiseHand')}
        </button>
      )}
      {coach && view.hands.length > 0 && (
        <button type="button" onClick={control(() => classApi.hand(code, { all: true }))}>
          {t('liveClass.lowerAll')}
        </button>
      )}
      {coach && (
        <label>
          <input
            type="checkbox"
            checked={view.settings.showNotation}
            onChange={(e) => control(() => classApi.settings(code, { showNotation: e.target.checked }))()}
          />
          {t('liveClass.showNotation')}
        </label>
      )}
      {coach && view.driver && (
        <>
          <button
            type="button"
            onClick={control(() => classApi.driver(code, null))}
            data-testid="class-take-back"
          >
            {t('liveClass.takeBack')}
          </button>
          {onBringLine && (
            <button type="button" onClick={onBringLine} data-testid="class-bring-line">
              {t('liveClass.bringLine')}
            </button>
          )}
        </>
      )}
      {coach && onLoadGame && (
        <button type="button" onClick={onLoadGame} data-testid="class-load-game">
          {t('liveClass.loadGame')}
        </button>
      )}
      <ul aria-label={t('liveClass.seats')} data-testid="class-seats">
        {orderSeats(view.seats).map((s) => (
          <li key={s.id} className={s.online ? 'vk-online' : 'vk-offline'}>
            {s.name}
            {s.hand != null && <span className="vk-class-hand"> · {t('liveClass.handRaised')}</span>}
            {view.driver?.seatId === s.id && <span> · {t('liveClass.hasBoard')}</span>}
            {coach && (
              <>
                {s.hand != null && (
                  <button
                    type="button"
                    onClick={control(() => classApi.hand(code, { seatId: s.id, up: false }))}
                  >
                    {t('liveClass.lower')}
                  </button>
                )}
                <button
                  type="button"
                  onClick={control(() => classApi.driver(code, s.id))}
                  data-testid="class-give"
                >
                  {t('liveClass.giveBoard')}
                </button>
                <button type="button" onClick={() => setRemoving(s)} data-testid="class-remove">
                  {t('liveClass.remove')}
                </button>
              </>
            )}
          </li>
        ))}
      </ul>
      {error && <p className="vk-error">{error}</p>}
      {removing && (
        <ConfirmDialog
          title={t('liveClass.remove')}
          text={t('liveClass.removeQuestion', { name: removing.name })}
          action={t('liveClass.remove')}
          danger
          onClose={() => setRemoving(null)}
          onConfirm={async () => {
            await classApi.kick(code, { seatId: removing.id });
            setRemoving(null);
          }}
        />
      )}
    </div>
  );
}
