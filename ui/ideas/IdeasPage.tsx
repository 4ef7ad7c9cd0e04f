// Ideas (/ideas): a move examined by the server's engine and against what was replied to it. The form
// comes from the address (`fen`, `moves`, as the game page opens it) and is replayed with the chess
// core first; the list shows the user's ideas, refreshed while one runs; the report opens in the
// analysis board or is saved as a game.
import { useQuery } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { Board } from '../board/Board';
import { ideasApi } from '../core/api/index';
import { useChessCore } from '../core/chess/useChessCore';
import { useT } from '../core/i18n';
import { usePrefs } from '../core/PrefsProvider';
import { queryClient } from '../core/queryClient';
import { queryKeys } from '../core/queries';
import { SaveToCollection } from '../engines/play/SaveToCollection';
import { errorText } from '../kit/errorText';
import { usePageTitle } from '../kit/pageTitle';
import { useAction } from '../kit/useAction';
import { notationClass, userSan } from '../notation/display';
import { Figurine } from '../notation/Figurine';
import { ideaPgn, readIdeaPath, type IdeaPath } from './ideaPath';
import { scoreText, type Idea, type IdeaOptions } from './ideaReport';
import '../board/board.css';
import './ideas.css';

export function IdeasPage() {
  const t = useT();
  usePageTitle(t('idea.title'));
  const core = useChessCore();
  const [search] = useSearchParams();
  const [openId, setOpenId] = useState<string | null>(null);
  const list = useQuery({
    queryKey: queryKeys.ideas.list,
    queryFn: async () => ((await ideasApi.list()) ?? []) as Idea[],
    // While an idea waits or runs its progress is read again.
    refetchInterval: (q) =>
      (q.state.data ?? []).some((i) => i.status === 'queued' || i.status === 'running') ? 1500 : false,
  });
  if (!core.ready)
    return core.error ? <p className="vk-error">{core.error}</p> : <div className="vk-spinner" />;
  const ideas = list.data ?? [];
  const open = ideas.find((i) => i.id === openId) ?? null;
  const fromAddress = search.get('moves') !== null;
  return (
    <div className="vk-ideas" data-testid="ideas-page">
      <h1>{t('idea.title')}</h1>
      {fromAddress && <IdeaForm fen={search.get('fen')} moves={search.get('moves')} onMade={setOpenId} />}
      {open && <IdeaReport idea={open} />}
      <section>
        <h2>{t('idea.list.title')}</h2>
        {list.isError && <p className="vk-error">{errorText(list.error)}</p>}
        {!ideas.length && list.isSuccess && <p className="vk-muted">{t('idea.list.empty')}</p>}
        <ul className="vk-ideas-list" data-testid="ideas-list">
          {ideas.map((idea) => (
            <IdeaRow key={idea.id} idea={idea} open={idea.id === openId} onOpen={() => setOpenId(idea.id)} />
          ))}
        </ul>
      </section>
    </div>
  );
}

// A move as the user reads moves (letters of their language or figurines).
function Move({ san }: { san: string }) {
  const { prefs } = usePrefs();
  return <Figurine san={san} notation={prefs.notation} set={prefs.figurineSet} />;
}

function IdeaForm({
  fen,
  moves,
  onMade,
}: {
  fen: string | null;
  moves: string | null;
  onMade: (id: string) => void;
}) {
  const t = useT();
  const { prefs } = usePrefs();
  const answer = useMemo(() => readIdeaPath(fen, moves), [fen, moves]);
  const options = useQuery({
    queryKey: queryKeys.ideas.options,
    queryFn: () => ideasApi.options() as Promise<IdeaOptions>,
  });
  const [engine, setEngine] = useState('');
  const [depth, setDepth] = useState<number | null>(null);
  const { busy, error, run } = useAction();
  if (!answer.ok)
    return (
      <p className="vk-error" data-testid="idea-form-error">
        {t(answer.errorKey, answer.params)}
      </p>
    );
  const path = answer.path;
  const o = options.data;
  const chosenEngine = engine || o?.engines[0]?.id || '';
  const chosenDepth = depth ?? o?.depths.default ?? 20;
  const examine = () =>
    run(
      async () => {
        const made = (await ideasApi.create({
          fen: path.startFen,
          moves: path.moves.join(','),
          engine: chosenEngine,
          depth: chosenDepth,
        })) as Idea;
        await queryClient.invalidateQueries({ queryKey: queryKeys.ideas.all });
        onMade(made.id);
      },
      (e) => errorText(e),
    );
  return (
    <section className="vk-idea-form" data-testid="idea-form">
      <div className="vk-idea-board">
        <Board
          fen={path.fenBefore}
          orientation={path.sans.length % 2 === 1 ? 'white' : 'black'}
          canMove={false}
          boardTheme={prefs.boardTheme}
          pieceSet={prefs.pieceSet}
        />
      </div>
      <div className="vk-idea-fields">
        <p>
          {t('idea.form.move')}{' '}
          <strong data-testid="idea-move">
            <Move san={path.moveSan} />
          </strong>
        </p>
        <p className={`vk-muted vk-idea-line ${notationClass(prefs)}`}>
          {path.sans.map((san) => userSan(san, prefs)).join(' ')}
        </p>
        {options.isError && <p className="vk-error">{errorText(options.error)}</p>}
        {o && (
          <>
            <label>
              {t('idea.form.engine')}{' '}
              <select value={chosenEngine} onChange={(e) => setEngine(e.target.value)}>
                {o.engines.map((e) => (
                  <option key={e.id} value={e.id}>
                    {e.name}
                  </option>
                ))}
              </select>
            </label>
            <label>
              {t('idea.form.depth')}{' '}
              <input
                type="number"
                min={o.depths.min}
                max={o.depths.max}
                value={chosenDepth}
                onChange={(e) => setDepth(Number(e.target.value))}
              />
            </label>
            <p className="vk-muted">{t('idea.form.quota', { left: o.quota.left, perDay: o.quota.perDay })}</p>
            <button
              type="button"
              className="vk-primary"
              data-testid="idea-examine"
              disabled={busy || !o.engines.length || o.quota.left <= 0}
              onClick={examine}
            >
              {t('idea.form.examine')}
            </button>
            {!o.engines.length && <p className="vk-muted">{t('idea.form.noEngine')}</p>}
          </>
        )}
        {error && <p className="vk-error">{error}</p>}
      </div>
    </section>
  );
}

function IdeaRow({ idea, open, onOpen }: { idea: Idea; open: boolean; onOpen: () => void }) {
  const t = useT();
  const { busy, error, run } = useAction();
  const act = (action: () => Promise<unknown>) =>
    run(
      async () => {
        await action();
        await queryClient.invalidateQueries({ queryKey: queryKeys.ideas.all });
      },
      (e) => errorText(e),
    );
  const running = idea.status === 'queued' || idea.status === 'running';
  return (
    <li className={open ? 'vk-open' : ''} data-testid="idea-row" data-status={idea.status}>
      <button type="button" className="vk-link" onClick={onOpen}>
        <Move san={idea.moveSan} />
      </button>{' '}
      <span className="vk-muted">
        {t(`idea.status.${idea.status}`, { progress: idea.progress })} · {t('idea.form.depth')} {idea.depth}
      </span>
      {running && (
        <button type="button" disabled={busy} onClick={() => act(() => ideasApi.cancel(idea.id))}>
          {t('idea.cancel')}
        </button>
      )}
      {(idea.status === 'failed' || idea.status === 'cancelled') && (
        <button type="button" disabled={busy} onClick={() => act(() => ideasApi.retry(idea.id))}>
          {t('idea.retry')}
        </button>
      )}
      <button type="button" disabled={busy} onClick={() => act(() => ideasApi.remove(idea.id))}>
        {t('idea.remove')}
      </button>
      {error && <span className="vk-error"> {error}</span>}
    </li>
  );
}

function IdeaReport({ idea }: { idea: Idea }) {
  const t = useT();
  const { prefs } = usePrefs();
  const navigate = useNavigate();
  const [saving, setSaving] = useState(false);
  const path = useMemo(() => {
    const answer = readIdeaPath(idea.startFen, idea.moves.join(','));
    return answer.ok ? answer.path : null;
  }, [idea]);
  const report = idea.report;
  if (!report)
    return (
      <section className="vk-idea-report" data-testid="idea-report" data-status={idea.status}>
        <h2>
          <Move san={idea.moveSan} />
        </h2>
        <p>{t(`idea.status.${idea.status}`, { progress: idea.progress })}</p>
        {idea.error && <p className="vk-error">{t(`idea.error.${idea.error}`)}</p>}
      </section>
    );
  const m = report.move;
  const verdictWith = (move: string) =>
    t('idea.report.verdict', { move, score: scoreText(m), loss: m.lossCp ?? '–' });
  // The saved game's title and comment keep standard SAN, as PGN does.
  const verdict = verdictWith(userSan(m.san, prefs));
  return (
    <section className="vk-idea-report" data-testid="idea-report" data-status={idea.status}>
      <h2>
        <Move san={idea.moveSan} />
      </h2>
      <p data-testid="idea-verdict" className={notationClass(prefs)}>
        {verdict}
      </p>
      <div className="vk-idea-actions">
        <button type="button" onClick={() => navigate(`/tables?fen=${encodeURIComponent(report.fen)}`)}>
          {t('idea.report.openBoard')}
        </button>
        {path && (
          <button type="button" onClick={() => setSaving(true)}>
            {t('idea.report.saveGame')}
          </button>
        )}
      </div>
      <h3>{t('idea.report.engineLines')}</h3>
      <table className="vk-idea-table">
        <tbody>
          {report.lines.map((l) => (
            <tr key={l.rank}>
              <td>{scoreText(l)}</td>
              <td className={notationClass(prefs)}>{l.pv.map((san) => userSan(san, prefs)).join(' ')}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {report.engineReply && (
        <p className={notationClass(prefs)}>
          {t('idea.report.engineReply', { move: userSan(report.engineReply.san, prefs) })}
        </p>
      )}
      <ReplyTable title={t('idea.report.reference')} replies={report.reference} />
      <ReplyTable title={t('idea.report.myGames')} replies={report.myGames} />
      {saving && path && (
        <SaveToCollection
          pgn={ideaPgn(path as IdeaPath, [t('idea.title'), m.san].join(': '), verdictWith(m.san))}
          purpose="save"
          onClose={() => setSaving(false)}
        />
      )}
    </section>
  );
}

function ReplyTable({
  title,
  replies,
}: {
  title: string;
  replies: NonNullable<Idea['report']>['reference'];
}) {
  const t = useT();
  return (
    <>
      <h3>
        {title} ({replies.total})
      </h3>
      {!replies.replies.length ? (
        <p className="vk-muted">{t('idea.report.noReplies')}</p>
      ) : (
        <table className="vk-idea-table" data-testid="idea-replies">
          <thead>
            <tr>
              <th>{t('idea.report.reply')}</th>
              <th>{t('idea.report.games')}</th>
              <th>{t('idea.report.score')}</th>
              <th>{t('idea.report.eval')}</th>
            </tr>
          </thead>
          <tbody>
            {replies.replies.map((r) => (
              <tr key={r.uci}>
                <td>
                  <Move san={r.san} />
                </td>
                <td>{r.games}</td>
                <td>{Math.round(r.score * 100)}%</td>
                <td>{r.cp === null && r.mate === null ? '' : scoreText(r)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </>
  );
}
