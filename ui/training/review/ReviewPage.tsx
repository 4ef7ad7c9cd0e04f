// The review against the repertoire (`/review`): the games of one collection held against a
// repertoire by the server, with where the user or the opponent left it.
import { useState } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import { repertoireReview, type RepertoireReviewAnswer } from '../../core/api/misc';
import { formatNumber, useLanguage, useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { errorText } from '../../kit/errorText';
import { usePageTitle } from '../../kit/pageTitle';
import { useAction } from '../../kit/useAction';
import { useCollections } from '../../games/collections/queries';
import { Figurine } from '../../notation/Figurine';
import { gameName, oneDecimal, percentOf, repertoirePrefix, resultText, reviewRequest } from './rules';
import { CollectionChoice } from '../tasks/CollectionChoice';
import '../tasks/tasks.css';

export function ReviewPage() {
  const t = useT();
  usePageTitle(t('review.title'));
  const collections = useCollections();
  const [repertoireId, setRepertoireId] = useState('');
  const [reviewId, setReviewId] = useState('');
  const [name, setName] = useState('');
  const [answer, setAnswer] = useState<RepertoireReviewAnswer | null>(null);
  const action = useAction();
  const all = collections.data ?? [];
  const repertoires = all.filter((c) => c.isRepertoireWhite || c.isRepertoireBlack);
  const analyze = () =>
    action.run(async () => {
      setAnswer(null);
      setAnswer(await repertoireReview(reviewRequest(repertoireId, reviewId, name)));
    }, errorText);

  return (
    <div className="vk-page vk-review" data-testid="review-page">
      <p>
        <Link to="/training">← {t('nav.menu.training')}</Link>
      </p>
      <h1>{t('review.title')}</h1>
      <p className="vk-muted">{t('review.intro')}</p>
      <div className="vk-tasks-scan-fields">
        <CollectionChoice
          label={t('review.repertoire')}
          collections={repertoires}
          value={repertoireId}
          onChange={setRepertoireId}
          testId="review-repertoire"
          prefix={repertoirePrefix}
        />
        <CollectionChoice
          label={t('review.games')}
          collections={all}
          value={reviewId}
          onChange={setReviewId}
          testId="review-games"
        />
        <label>
          {t('review.name')}{' '}
          <input
            value={name}
            placeholder={t('review.namePlaceholder')}
            onChange={(e) => setName(e.target.value)}
            data-testid="review-name"
          />
        </label>
        <button
          type="button"
          className="vk-primary"
          disabled={!repertoireId || !reviewId || action.busy}
          onClick={() => void analyze()}
          data-testid="review-analyze"
        >
          {action.busy ? <span className="vk-tasks-spin" aria-hidden="true" /> : null}
          {t('review.analyze')}
        </button>
      </div>
      {action.error ? (
        <p className="vk-error" data-testid="review-error">
          {action.error}
        </p>
      ) : null}
      {answer ? <ReviewAnswer answer={answer} /> : null}
    </div>
  );
}

function ReviewAnswer({ answer }: { answer: RepertoireReviewAnswer }) {
  const t = useT();
  const navigate = useNavigate();
  const language = useLanguage();
  const { prefs } = usePrefs();
  const move = (san: string) => <Figurine san={san} notation={prefs.notation} set={prefs.figurineSet} />;
  const moves = (list: string[] | undefined, joiner: string) =>
    (list ?? []).map((san, i) => (
      <span key={`${san}${i}`}>
        {i ? joiner : ''}
        {move(san)}
      </span>
    ));
  const s = answer.summary ?? { totalGames: 0, followedFully: 0, userDeviated: 0, avgFollowedPlies: 0 };
  const figures: [string, string, string][] = [
    ['analyzed', t('review.analyzed'), formatNumber(answer.analyzed ?? 0)],
    [
      'followed',
      t('review.followed'),
      `${formatNumber(s.followedFully)} (${percentOf(s.followedFully, s.totalGames)}%)`,
    ],
    [
      'deviated',
      t('review.userDeviated'),
      `${formatNumber(s.userDeviated)} (${percentOf(s.userDeviated, s.totalGames)}%)`,
    ],
    ['plies', t('review.avgPlies'), oneDecimal(s.avgFollowedPlies ?? 0, language)],
  ];
  return (
    <div data-testid="review-answer">
      <dl className="vk-tasks-figures">
        {figures.map(([id, label, value]) => (
          <div key={id}>
            <dt>{label}</dt>
            <dd data-testid={`review-${id}`}>{value}</dd>
          </div>
        ))}
      </dl>
      {answer.topDeviations?.length ? (
        <section>
          <h2>{t('review.topDeviations')}</h2>
          <ul className="vk-review-deviations" data-testid="review-deviations">
            {answer.topDeviations.map((d, i) => (
              <li key={i}>
                ×{formatNumber(d.count)}{' '}
                <strong className={d.whoLeft === 'user' ? 'vk-review-mine' : undefined}>
                  {move(d.played)}
                </strong>
                {d.whoLeft === 'user' ? ` (${t('review.yourError')})` : ''}{' '}
                {t(d.whoLeft === 'user' ? 'review.insteadOf' : 'review.opponentPlayed')}{' '}
                {moves(d.expected, ', ')}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <h2>{t('review.gamesTitle')}</h2>
      <table className="vk-review-games">
        <thead>
          <tr>
            <th>{t('review.colGame')}</th>
            <th>{t('review.colResult')}</th>
            <th>{t('review.colPlies')}</th>
            <th>{t('review.colDeviation')}</th>
          </tr>
        </thead>
        <tbody>
          {(answer.games ?? []).map((g) => (
            <tr key={g.gameId} onClick={() => navigate(`/games/${g.gameId}`)} data-testid="review-game">
              <td>
                <Link to={`/games/${g.gameId}`}>{gameName(g)}</Link>
              </td>
              <td>{resultText(g.result)}</td>
              <td>
                {formatNumber(g.followedPlies)}
                {g.whoLeft === 'none' ? ' ✓' : ''}
              </td>
              <td>
                {g.whoLeft === 'user' ? (
                  <>
                    {t('review.youPlayed')} {g.playedSan ? move(g.playedSan) : ''} →{' '}
                    {moves(g.expectedSan, '/')}
                  </>
                ) : g.whoLeft === 'opponent' ? (
                  t('review.opponentLeft', { ply: g.deviationPly ?? '' })
                ) : (
                  '—'
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
