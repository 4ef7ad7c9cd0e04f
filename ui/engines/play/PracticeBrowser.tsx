// The practice catalogue at the top of the play page's setup screen: filters by type and level, a search
// over the themes' titles and hints, and a section of cards per theme. Choosing a card hands its
// position to the page.
import { useCallback, useMemo, useState } from 'react';
import { useChessCore } from '../../core/chess/useChessCore';
import { useLanguage, useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import {
  browserSections,
  progressMark,
  readPracticeView,
  storePracticeView,
  withProgress,
  type Card,
  type PracticeView,
  type Section,
} from './browserRules';
import {
  PRACTICE_CATEGORIES,
  PRACTICE_LEVELS,
  practicePositions,
  themeTexts,
  type PracticeCategory,
  type PracticePosition,
} from './catalogue';
import { MiniBoard } from './MiniBoard';
import './practice.css';

const CATEGORY_TEXT: Record<'all' | PracticeCategory, string> = {
  all: 'practice.cat.all',
  game: 'practice.cat.game',
  mates: 'practice.cat.mates',
  pawns: 'practice.cat.pawns',
  rooks: 'practice.cat.rooks',
  minor: 'practice.cat.minor',
  queens: 'practice.cat.queens',
  middlegame: 'practice.cat.middlegame',
};
const LEVEL_TEXT = [
  'practice.level.all',
  'practice.level.l1',
  'practice.level.l2',
  'practice.level.l3',
  'practice.level.l4',
  'practice.level.l5',
];
const GOAL_TEXT = { win: 'practice.goal.win', draw: 'practice.goal.draw', play: 'practice.goal.play' };

// The positions are built by the chess core: the catalogue draws once it is loaded.
export function PracticeBrowser({ onChoose }: { onChoose: (position: PracticePosition) => void }) {
  const core = useChessCore();
  if (core.ready) return <Catalogue onChoose={onChoose} />;
  return core.error ? (
    <p className="vk-error" role="alert">
      {core.error}
    </p>
  ) : (
    <div className="vk-center" role="status">
      <div className="vk-spinner" aria-hidden="true" />
    </div>
  );
}

function Catalogue({ onChoose }: { onChoose: (position: PracticePosition) => void }) {
  const t = useT();
  const lang = useLanguage();
  const positions = practicePositions();
  const [view, setView] = useState<PracticeView>(readPracticeView);
  const [search, setSearch] = useState('');
  const [openHint, setOpenHint] = useState<string | null>(null);
  const sections = useMemo(
    () => browserSections(positions, (theme) => themeTexts(theme, lang), view, search),
    [positions, lang, view, search],
  );
  const choose = (change: Partial<PracticeView>) => {
    const next = { ...view, ...change };
    setView(next);
    storePracticeView(next);
  };

  return (
    <section className="vk-practice" aria-label={t('practice.catalogue')}>
      <p className="vk-practice-intro">{t('practice.intro', { total: positions.length })}</p>
      <div className="vk-practice-filters">
        <div className="vk-practice-chips" role="group" aria-label={t('practice.types')}>
          {(['all', ...PRACTICE_CATEGORIES] as const).map((cat) => (
            <button
              key={cat}
              type="button"
              className="vk-practice-chip"
              aria-pressed={view.cat === cat}
              onClick={() => choose({ cat })}
            >
              {t(CATEGORY_TEXT[cat])}
            </button>
          ))}
        </div>
        <div className="vk-practice-chips" role="group" aria-label={t('practice.levels')}>
          {[0, ...PRACTICE_LEVELS].map((level) => (
            <button
              key={level}
              type="button"
              className="vk-practice-chip"
              aria-pressed={view.level === level}
              onClick={() => choose({ level })}
            >
              {t(LEVEL_TEXT[level]!)}
            </button>
          ))}
        </div>
        <input
          type="search"
          className="vk-practice-search"
          value={search}
          placeholder={t('practice.search')}
          aria-label={t('practice.search')}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      {sections.length === 0 ? (
        <p className="vk-practice-empty">{t('practice.noMatch')}</p>
      ) : (
        sections.map((section) => (
          <ThemeSection
            key={section.theme}
            section={section}
            hintOpen={openHint === section.theme}
            onToggleHint={() => setOpenHint(openHint === section.theme ? null : section.theme)}
            onChoose={(card) => onChoose(card.position)}
          />
        ))
      )}
    </section>
  );
}

function ThemeSection({
  section,
  hintOpen,
  onToggleHint,
  onChoose,
}: {
  section: Section;
  hintOpen: boolean;
  onToggleHint: () => void;
  onChoose: (card: Card) => void;
}) {
  const t = useT();
  const { prefs } = usePrefs();
  const done = useMemo(() => new Set(prefs.practiceDone), [prefs.practiceDone]);
  const hintId = `vk-practice-hint-${section.theme}`;
  return (
    <section className="vk-practice-theme" aria-labelledby={`${hintId}-title`} data-theme-key={section.theme}>
      <header className="vk-practice-theme-head">
        <div>
          <h3 id={`${hintId}-title`}>{section.text.title}</h3>
          <span className="vk-practice-theme-meta">
            {t(CATEGORY_TEXT[section.category])} · {t('practice.positions', { count: section.count })}
          </span>
        </div>
        {section.text.hint && (
          <button
            type="button"
            className="vk-practice-hint-toggle"
            aria-expanded={hintOpen}
            aria-controls={hintId}
            onClick={onToggleHint}
          >
            {hintOpen ? t('practice.hideHint') : t('practice.hint')}
          </button>
        )}
      </header>
      {hintOpen && (
        <p id={hintId} className="vk-practice-hint">
          <strong>{t('practice.hintHeading')}</strong> {section.text.hint}
        </p>
      )}
      <div className="vk-practice-cards">
        {section.cards.map((card) => (
          <PositionCard
            key={card.position.id}
            card={card}
            mark={progressMark(card.position, done)}
            onChoose={() => onChoose(card)}
          />
        ))}
      </div>
    </section>
  );
}

function PositionCard({
  card,
  mark,
  onChoose,
}: {
  card: Card;
  mark: ReturnType<typeof progressMark>;
  onChoose: () => void;
}) {
  const t = useT();
  const { position, goalStandsOut } = card;
  const fullGame = position.category === 'game';
  return (
    <button type="button" className="vk-practice-card" data-position={position.id} onClick={onChoose}>
      <MiniBoard fen={position.fen} side={position.side} />
      {fullGame ? (
        <span className="vk-practice-card-goal">{t('practice.fullGameCard')}</span>
      ) : (
        <>
          <span className="vk-practice-card-line">
            <span className="vk-practice-number">#{position.n}</span>
            <LevelDots level={position.level} />
            {mark && (
              <span
                className={`vk-practice-mark vk-practice-mark-${mark}`}
                title={t(mark === 'reached' ? 'practice.markReached' : 'practice.markFinished')}
              >
                {mark === 'reached' ? '✓' : '•'}
                <span className="vk-visually-hidden">
                  {t(mark === 'reached' ? 'practice.markReached' : 'practice.markFinished')}
                </span>
              </span>
            )}
          </span>
          <span className="vk-practice-card-goal">
            {t(position.side === 'w' ? 'practice.youPlayWhite' : 'practice.youPlayBlack')}
            {' · '}
            <span className={goalStandsOut ? 'vk-practice-goal vk-practice-goal-other' : 'vk-practice-goal'}>
              {t(GOAL_TEXT[position.goal])}
            </span>
          </span>
        </>
      )}
    </button>
  );
}

export function LevelDots({ level }: { level: number }) {
  const t = useT();
  return (
    <span className="vk-practice-dots" role="img" aria-label={t('practice.levelOf', { level })}>
      {PRACTICE_LEVELS.map((l) => (
        <span key={l} className={l <= level ? 'vk-practice-dot vk-practice-dot-on' : 'vk-practice-dot'} />
      ))}
    </span>
  );
}

/** Records a finished practice game for the card marks: the goal reached, or a position without a goal
 * played to its end. The marks live in the preferences record, so they follow the user. */
export function useRecordPracticeResult(): (position: PracticePosition, goalReached: boolean) => void {
  const { prefs, setPrefs } = usePrefs();
  return useCallback(
    (position, goalReached) => {
      const done = withProgress(prefs.practiceDone, position, goalReached);
      if (done !== prefs.practiceDone) setPrefs({ practiceDone: [...done] });
    },
    [prefs.practiceDone, setPrefs],
  );
}
