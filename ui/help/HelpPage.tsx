// The help centre: search over the manual, its chapters, a chapter with its sections, and where to
// report a problem. Open to everybody, signed in or not.
import { Fragment, useEffect, useMemo, useState } from 'react';
import { Link, useLocation, useNavigate, useParams } from 'react-router-dom';
import { useAuth } from '../core/AuthProvider';
import { useLanguage, useT } from '../core/i18n';
import { startTour } from '../shell/tour/tourStore';
import { usePageTitle } from '../kit/pageTitle';
import { MOVE_LIST_SHORTCUTS, PICKER_SHORTCUTS, type Shortcut } from '../notation/keyboard';
import { loadManual, manualLanguage, parseInline, type Block, type Chapter, type Manual } from './manual';
import { indexManual, searchManual } from './manualSearch';
import { manualPath } from './helpRoutes';
import { HelpPicture, HelpVideoBlock, HelpVideoList, useHelpMedia } from './HelpMedia';
import { sectionPictureName } from './helpMedia';
import './help.css';

// Where problems are reported: the moderation screen of the cloud account.
export const REPORT_PROBLEM_ROUTE = '/moderation';

function useManual(): { manual: Manual | null; failed: boolean } {
  const lang = manualLanguage(useLanguage());
  const [state, setState] = useState<{ lang: string; manual: Manual | null; failed: boolean }>({
    lang: '',
    manual: null,
    failed: false,
  });
  useEffect(() => {
    let live = true;
    loadManual(lang).then(
      (manual) => live && setState({ lang, manual, failed: false }),
      () => live && setState({ lang, manual: null, failed: true }),
    );
    return () => {
      live = false;
    };
  }, [lang]);
  return state.lang === lang ? state : { manual: null, failed: false };
}

function RichText({ text }: { text: string }) {
  return (
    <>
      {parseInline(text).map((part, i) =>
        'text' in part ? (
          <Fragment key={i}>{part.text}</Fragment>
        ) : 'bold' in part ? (
          <strong key={i}>{part.bold}</strong>
        ) : part.to ? (
          <Link key={i} to={part.to}>
            {part.link}
          </Link>
        ) : (
          <Fragment key={i}>{part.link}</Fragment>
        ),
      )}
    </>
  );
}

const KEY_NAMES: Record<string, string> = {
  ArrowLeft: '←',
  ArrowRight: '→',
  ArrowUp: '↑',
  ArrowDown: '↓',
  Escape: 'Esc',
};

function keyLabel(s: Shortcut, key: string, modName: string): string {
  const name = KEY_NAMES[key] ?? (key.length === 1 ? key.toUpperCase() : key);
  return s.mod ? `${modName}+${name}` : name;
}

function ShortcutTable({ caption, rows }: { caption: string; rows: readonly Shortcut[] }) {
  const t = useT();
  const modName = /Mac|iPhone|iPad/.test(globalThis.navigator?.platform ?? '') ? '⌘' : 'Ctrl';
  return (
    <table className="vk-help-keys" data-testid="shortcut-table">
      <caption>{caption}</caption>
      <tbody>
        {rows.map((s) => (
          <tr key={s.textKey}>
            <td>
              {s.keys.map((k) => (
                <kbd key={k} dir="ltr">
                  {keyLabel(s, k, modName)}
                </kbd>
              ))}
            </td>
            <td>{t(`help.keys.${s.textKey}`)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function BlockView({ block }: { block: Block }) {
  const t = useT();
  if ('p' in block)
    return (
      <p>
        <RichText text={block.p} />
      </p>
    );
  if ('tip' in block)
    return (
      <p className="vk-help-tip">
        <RichText text={block.tip} />
      </p>
    );
  if ('img' in block) return <HelpPicture name={block.img} alt={block.alt} />;
  if ('video' in block) return <HelpVideoBlock id={block.video} />;
  if ('steps' in block || 'list' in block) {
    const items = 'steps' in block ? block.steps : block.list;
    const Tag = 'steps' in block ? 'ol' : 'ul';
    return (
      <Tag>
        {items.map((item, i) => (
          <li key={i}>
            <RichText text={item} />
          </li>
        ))}
      </Tag>
    );
  }
  return (
    <>
      <ShortcutTable caption={t('help.keys.moveList')} rows={MOVE_LIST_SHORTCUTS} />
      <ShortcutTable caption={t('help.keys.picker')} rows={PICKER_SHORTCUTS} />
    </>
  );
}

function ChapterView({ chapter }: { chapter: Chapter }) {
  const t = useT();
  const { hash } = useLocation();
  const { videos } = useHelpMedia();
  usePageTitle(chapter.title);
  // The section named in the address comes into view once the chapter is drawn.
  useEffect(() => {
    const id = decodeURIComponent(hash.slice(1));
    const target = id ? document.getElementById(`help-${id}`) : null;
    target?.scrollIntoView({ block: 'start' });
    target?.focus({ preventScroll: true });
  }, [hash, chapter]);
  return (
    <article className="vk-help-chapter" data-testid={`help-chapter-${chapter.id}`}>
      <p>
        <Link to="/help">{t('help.backToContents')}</Link>
      </p>
      <h1>{chapter.title}</h1>
      <p className="vk-muted">{chapter.summary}</p>
      {chapter.sections.map((section) => (
        <section
          key={section.id}
          id={`help-${section.id}`}
          tabIndex={-1}
          aria-labelledby={`help-h-${section.id}`}
        >
          <h2 id={`help-h-${section.id}`}>{section.title}</h2>
          <HelpPicture name={sectionPictureName(chapter.id, section.id)} alt={section.title} />
          {section.blocks.map((block, i) => (
            <BlockView key={i} block={block} />
          ))}
          {videos
            .filter((v) => v.section === `${chapter.id}#${section.id}`)
            .map((v) => (
              <HelpVideoBlock key={v.id} id={v.id} />
            ))}
        </section>
      ))}
    </article>
  );
}

function Contents({ manual }: { manual: Manual }) {
  const t = useT();
  const [query, setQuery] = useState('');
  const index = useMemo(() => indexManual(manual), [manual]);
  const hits = useMemo(() => searchManual(index, query), [index, query]);
  const navigate = useNavigate();
  usePageTitle(t('help.title'));
  return (
    <>
      <h1>{t('help.title')}</h1>
      <input
        type="search"
        className="vk-help-search"
        aria-label={t('help.search')}
        placeholder={t('help.searchPlaceholder')}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        // Enter opens the best match.
        onKeyDown={(e) => {
          if (e.key === 'Enter' && hits[0]) navigate(manualPath(hits[0]));
        }}
      />
      {query.trim() && (
        <div role="region" aria-label={t('help.results')} aria-live="polite">
          {hits.length === 0 ? (
            <p className="vk-muted">{t('help.noResults')}</p>
          ) : (
            <ul className="vk-help-results" data-testid="help-results">
              {hits.map((hit) => (
                <li key={`${hit.chapterId}/${hit.sectionId}`}>
                  <Link to={manualPath(hit)}>
                    {hit.chapterTitle} › {hit.title}
                  </Link>
                  {hit.snippet && (
                    <p className="vk-muted">
                      {hit.snippet.before}
                      <mark>{hit.snippet.match}</mark>
                      {hit.snippet.after}
                    </p>
                  )}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      <h2>{t('help.chapters')}</h2>
      <ul className="vk-help-chapters" data-testid="help-chapters">
        {manual.chapters.map((c) => (
          <li key={c.id}>
            <Link to={manualPath({ chapterId: c.id })}>{c.title}</Link>
            <span className="vk-muted"> — {c.summary}</span>
          </li>
        ))}
      </ul>
      <HelpVideoList />
      <TourOffer />
      <h2>{t('help.reportTitle')}</h2>
      <p>
        {t('help.reportText')} <Link to={REPORT_PROBLEM_ROUTE}>{t('help.reportProblem')}</Link>
      </p>
    </>
  );
}

// The welcome tour can be taken again from here by a signed-in user.
function TourOffer() {
  const t = useT();
  const { user } = useAuth();
  if (!user) return null;
  return (
    <>
      <h2>{t('tour.helpTitle')}</h2>
      <p>
        {t('tour.helpText')}{' '}
        <button
          type="button"
          className="vk-link"
          data-testid="help-tour"
          onClick={() => startTour(String(user.id))}
        >
          {t('tour.start')}
        </button>
      </p>
    </>
  );
}

export function HelpPage() {
  const t = useT();
  const { chapterId } = useParams();
  const { manual, failed } = useManual();
  if (failed) return <p role="alert">{t('help.loadFailed')}</p>;
  if (!manual)
    return (
      <div className="vk-center" role="status">
        <div className="vk-spinner" aria-hidden="true" />
        <span className="vk-visually-hidden">{t('common.loading')}</span>
      </div>
    );
  const chapter = chapterId ? manual.chapters.find((c) => c.id === chapterId) : null;
  return (
    <section className="vk-page vk-help" data-testid="help-page">
      {chapterId && !chapter ? (
        <>
          <h1>{t('common.notFound')}</h1>
          <Link to="/help">{t('help.backToContents')}</Link>
        </>
      ) : chapter ? (
        <ChapterView chapter={chapter} />
      ) : (
        <Contents manual={manual} />
      )}
    </section>
  );
}
