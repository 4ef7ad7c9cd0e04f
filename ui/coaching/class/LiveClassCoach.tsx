// The coach's side of a live class, mounted by the analysis board: opens the class with the board's
// state (re-opening the remembered code after a reload), pushes every change 150 ms after the last
// one, follows the class stream with the session, and shows the link, its QR code, the panel and the
// stop (with the save). The class is closed only after a confirmed save or "Stop without saving".
import { useCallback, useEffect, useRef, useState } from 'react';
import { ApiError } from '../../core/apiError';
import { classApi } from '../../core/api';
import { cloudBase, isLocalBackendReady } from '../../core/bases';
import { useT } from '../../core/i18n';
import { showNotice } from '../../core/notices';
import { readKey, removeKey, writeKey } from '../../core/storage';
import { Dialog } from '../../kit/Dialog';
import { addMessage, classLink, formatCode, type BoardState, type ChatMessage } from './classRules';
import { followClass } from './classStream';
import { ClassPanel, type ClassView, type Quiz } from './ClassPanel';
import { canShowVideo, ClassVideo } from './ClassVideo';
import { GroupNoticeDialog, LoadGameDialog } from './CoachDialogs';
import type { LoadedGame } from '../../games/tables/boardState';
import './class.css';

export const LIVE_CLASS_KEY = 'vkLiveClass';
export const PUSH_DELAY_MS = 150;

interface History {
  games: number;
  lines: number;
  chat: number;
  questions: number;
}

/** Pushes the latest state PUSH_DELAY_MS after the last change (compared as JSON text). */
export function makePusher(push: (text: string) => void, delay = PUSH_DELAY_MS) {
  let last = '';
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    change(text: string) {
      if (text === last) return;
      last = text;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        push(text);
      }, delay);
    },
    now(text: string) {
      last = text;
      if (timer) clearTimeout(timer);
      timer = null;
      push(text);
    },
    stop() {
      if (timer) clearTimeout(timer);
    },
  };
}

export interface LiveClassCoachProps {
  state: BoardState;
  onEnd: () => void;
  /** Puts a stored game on the coach's board in place of its tree. */
  onLoadGame: (game: LoadedGame) => void;
  /** Joins a line to the coach's board; false when it starts elsewhere. */
  onBringLine: (startFen: string | null, moves: readonly string[]) => boolean;
}

export function LiveClassCoach({ state, onEnd, onLoadGame, onBringLine }: LiveClassCoachProps) {
  const t = useT();
  const [dialog, setDialog] = useState<'load' | 'groups' | null>(null);
  const [code, setCode] = useState<string | null>(() => readKey(LIVE_CLASS_KEY, 'session'));
  const [opening, setOpening] = useState(true);
  const [failed, setFailed] = useState(false);
  const [viewers, setViewers] = useState(0);
  const [view, setView] = useState<ClassView | null>(null);
  const [chat, setChat] = useState<readonly ChatMessage[]>([]);
  const [quiz, setQuiz] = useState<Quiz | null>(null);
  const [qr, setQr] = useState<string | null>(null);
  const [qrFull, setQrFull] = useState(false);
  const [copied, setCopied] = useState(false);
  const [stopping, setStopping] = useState<History | null>(null);
  const stateText = JSON.stringify(state);
  const latest = useRef(stateText);
  const codeRef = useRef(code);
  useEffect(() => {
    latest.current = stateText;
    codeRef.current = code;
  });

  const open = useCallback(async (remembered?: string | null) => {
    try {
      const answer = await classApi.open<{ code: string; viewers: number }>(
        JSON.parse(latest.current),
        remembered ?? undefined,
      );
      writeKey(LIVE_CLASS_KEY, answer.code, 'session');
      setCode(answer.code);
      setViewers(answer.viewers);
      setFailed(false);
    } catch {
      setFailed(true);
    } finally {
      setOpening(false);
    }
  }, []);

  useEffect(() => {
    void open(readKey(LIVE_CLASS_KEY, 'session'));
  }, [open]);

  const pusher = useRef<ReturnType<typeof makePusher> | null>(null);
  useEffect(() => {
    const p = makePusher((text) => {
      const c = codeRef.current;
      if (!c) return;
      classApi.push<{ viewers: number }>(c, JSON.parse(text)).then(
        (a) => setViewers(a.viewers),
        (e: unknown) => {
          if (e instanceof ApiError && e.status === 404) void open(c); // the server forgot it: same code
          // 409: a student holds the board; the push waits for the board to come back
        },
      );
    });
    pusher.current = p;
    return () => p.stop();
  }, [open]);
  useEffect(() => {
    if (code) pusher.current?.change(stateText);
  }, [code, stateText]);

  // The coach follows the class too: chat, question, hands and seats.
  const driverBefore = useRef<string | null>(null);
  useEffect(() => {
    if (!code) return;
    return followClass(
      {
        openStream: () =>
          typeof EventSource === 'undefined'
            ? null
            : new EventSource(classApi.streamUrl(code, { coach: true })),
        read: async () => {
          try {
            return await classApi.get(code);
          } catch (e) {
            if (e instanceof ApiError && e.status === 404) return null;
            throw e;
          }
        },
      },
      {
        onView: (v) => {
          const next = v as ClassView;
          // A student gave the board back: the class returns to the coach's board at once.
          if (driverBefore.current && !next.driver) pusher.current?.now(latest.current);
          driverBefore.current = next.driver?.seatId ?? null;
          setView(next);
          setViewers(next.watching.count);
        },
        onChatHistory: (l) => setChat((l as ChatMessage[]).slice(-200)),
        onChat: (m) => setChat((list) => addMessage(list, m as ChatMessage)),
        onQuiz: (q) => setQuiz(q as Quiz | null),
        onStatus: () => {},
      },
    );
  }, [code]);

  const link = code ? classLink(isLocalBackendReady() ? cloudBase() : window.location.origin, code) : '';
  useEffect(() => {
    if (!code || !link) return;
    let url: string | null = null;
    let dropped = false;
    classApi.qr(code, link).then(
      (blob) => {
        if (dropped) return;
        url = URL.createObjectURL(blob);
        setQr(url);
      },
      () => setQr(null),
    );
    return () => {
      dropped = true;
      if (url) URL.revokeObjectURL(url);
    };
  }, [code, link]);

  const finish = async () => {
    if (code) await classApi.close(code).catch(() => undefined);
    removeKey(LIVE_CLASS_KEY, 'session');
    setCode(null);
    onEnd();
  };
  const stop = async () => {
    if (!code) return finish();
    const history = await classApi.history<History>(code).catch(() => null);
    if (history && history.games > 0) setStopping(history);
    else await finish();
  };

  if (!code)
    return (
      <aside className="vk-class-coach" data-testid="class-coach">
        <p>{opening ? t('liveClass.opening') : failed ? t('liveClass.openFailed') : null}</p>
        {failed && (
          <button
            type="button"
            onClick={() => {
              setOpening(true);
              setFailed(false);
              void open(null);
            }}
          >
            {t('liveClass.open')}
          </button>
        )}
      </aside>
    );
  return (
    <aside className="vk-class-coach" data-testid="class-coach">
      <header>
        <strong>{t('liveClass.open')}</strong> <span className="vk-class-code">{formatCode(code)}</span> ·{' '}
        <span data-testid="class-viewers">{t('liveClass.watching', { count: viewers })}</span>
      </header>
      <div className="vk-class-link">
        <input readOnly value={link} aria-label={t('liveClass.link')} data-testid="class-link" />
        <button
          type="button"
          onClick={() =>
            void navigator.clipboard?.writeText(link).then(() => {
              setCopied(true);
              setTimeout(() => setCopied(false), 2000);
            })
          }
        >
          {copied ? t('liveClass.copied') : t('liveClass.copy')}
        </button>
        {typeof navigator.share === 'function' && (
          <button type="button" onClick={() => void navigator.share({ url: link }).catch(() => undefined)}>
            {t('liveClass.share')}
          </button>
        )}
      </div>
      {qr && (
        <img
          className="vk-class-qr"
          src={qr}
          alt={t('liveClass.qr')}
          onClick={() => setQrFull(true)}
          data-testid="class-qr"
        />
      )}
      <button type="button" onClick={() => setDialog('groups')} data-testid="class-tell-groups">
        {t('liveClass.tellGroups')}
      </button>
      <ClassPanel
        code={code}
        view={view}
        chat={chat}
        quiz={quiz}
        coach
        signedIn
        coachFen={state.fen}
        onLoadGame={() => setDialog('load')}
        onBringLine={() => {
          const driven = view?.state as unknown as BoardState | undefined;
          if (driven && !onBringLine(driven.startFen, driven.moves))
            showNotice({ kind: 'error', text: t('liveClass.lineElsewhere') });
        }}
      />
      {view && canShowVideo(view.video) && (
        <ClassVideo
          code={code}
          coach
          available={view.video}
          joinAs={() => Promise.resolve({ name: view.coach })}
          needsName={false}
        />
      )}
      <button type="button" onClick={() => void stop()} data-testid="class-stop">
        {t('liveClass.stop')}
      </button>
      {qrFull && qr && (
        <Dialog title={t('liveClass.qr')} dismiss="close" onClose={() => setQrFull(false)}>
          <img className="vk-class-qr-full" src={qr} alt={t('liveClass.qr')} />
        </Dialog>
      )}
      {dialog === 'load' && <LoadGameDialog onLoad={onLoadGame} onClose={() => setDialog(null)} />}
      {dialog === 'groups' && <GroupNoticeDialog code={code} onClose={() => setDialog(null)} />}
      {stopping && (
        <SaveClassDialog code={code} history={stopping} onSaved={finish} onClose={() => setStopping(null)} />
      )}
    </aside>
  );
}

// "Save the class to a collection before stopping it?": saving closes the class only once the save is
// confirmed; a failed save keeps it running.
function SaveClassDialog({
  code,
  history,
  onSaved,
  onClose,
}: {
  code: string;
  history: History;
  onSaved: () => Promise<void>;
  onClose: () => void;
}) {
  const t = useT();
  const [name, setName] = useState(() =>
    t('liveClass.defaultName', { date: new Date().toLocaleDateString() }),
  );
  const [error, setError] = useState('');
  const save = async () => {
    setError('');
    try {
      const answer = await classApi.save<{ games: number }>(code, {
        newName: name.trim(),
        labels: {
          chat: t('liveClass.tabChat'),
          question: t('liveClass.tabQuestion'),
          solution: t('liveClass.solution', { move: '' }).replace(/[:：\s]+$/, ''),
          answers: t('liveClass.answers'),
          event: t('liveClass.open'),
        },
      });
      showNotice({
        kind: 'success',
        text: `${t('liveClass.saved', { count: answer.games })}${isLocalBackendReady() ? ` ${t('liveClass.inCloud')}` : ''}`,
      });
      await onSaved();
    } catch {
      setError(t('liveClass.saveFailed'));
      throw new Error(t('liveClass.saveFailed'));
    }
  };
  return (
    <Dialog
      title={t('liveClass.saveFirst')}
      onClose={onClose}
      error={error}
      testId="class-save-dialog"
      actions={
        <button type="button" onClick={() => void onSaved()} data-testid="class-stop-unsaved">
          {t('liveClass.stopWithoutSaving')}
        </button>
      }
      confirm={{ label: t('liveClass.save'), action: save, disabled: !name.trim(), testId: 'class-save' }}
    >
      <p>{t('liveClass.historyLine', { ...history })}</p>
      <label>
        {t('liveClass.newCollection')}
        <input value={name} onChange={(e) => setName(e.target.value)} data-testid="class-save-name" />
      </label>
    </Dialog>
  );
}
