// The welcome tour as the frame draws it: the screen of each step is opened, its element ringed and a
// bubble beside it explains it. The arrow keys move (mirrored in right-to-left text), Escape closes.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { useAuth } from '../../core/AuthProvider';
import { useLanguage, useT } from '../../core/i18n';
import { keyAction, placeBubble, stepFrom, TOUR_STEPS, type Placement, type Rect } from './tourRules';
import { dropTour, endTour, getTour, moveTour, subscribeTour, takeUpTour } from './tourStore';
import './tour.css';

// How long a step waits for its element (a screen still loading) before the tour passes it by.
const WAIT_MS = 4000;

const textDirection = (): 'ltr' | 'rtl' => (document.documentElement.dir === 'rtl' ? 'rtl' : 'ltr');

function rectOf(el: HTMLElement): Rect {
  const r = el.getBoundingClientRect();
  return { top: r.top, left: r.left, width: r.width, height: r.height };
}

const typingIn = (el: EventTarget | null) =>
  el instanceof HTMLElement && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));

export function TourHost() {
  const t = useT();
  useLanguage(); // the bubble's texts and side follow a change of language
  const { user } = useAuth();
  const tour = useSyncExternalStore(subscribeTour, getTour, getTour);
  const navigate = useNavigate();
  const { pathname } = useLocation();
  // The element found for a step on a screen; another step or screen makes it stale.
  const [found, setFound] = useState<{ key: string; el: HTMLElement } | null>(null);
  const [ring, setRing] = useState<Rect | null>(null);
  const [place, setPlace] = useState<Placement | null>(null);
  const bubble = useRef<HTMLDivElement>(null);
  const primary = useRef<HTMLButtonElement>(null);

  const userId = user && !user.onboardingPending ? String(user.id) : null;
  useEffect(() => {
    if (userId) takeUpTour(userId);
    else dropTour();
  }, [userId]);

  const index = tour?.step ?? -1;
  const direction = tour?.direction ?? 1;
  const step = index >= 0 ? TOUR_STEPS[index]! : null;
  const lookKey = `${index}:${pathname}`;
  const target = found?.key === lookKey ? found.el : null;

  const go = (by: 1 | -1) => {
    const next = stepFrom(index, by);
    if (next === null) endTour();
    else moveTour(next, by);
  };

  // A new step opens its screen; leaving that screen by hand hides the bubble until the user is back.
  useEffect(() => {
    if (step && pathname !== step.route) navigate(step.route);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [step]);

  // On the step's screen, wait for its element; a step whose element never shows is passed.
  useEffect(() => {
    if (!step || pathname !== step.route) return;
    const started = Date.now();
    let timer = 0;
    const look = () => {
      const el = document.querySelector<HTMLElement>(`[data-testid="${step.target}"]`);
      if (el && el.getClientRects().length > 0) return setFound({ key: lookKey, el });
      if (Date.now() - started < WAIT_MS) {
        timer = window.setTimeout(look, 100);
        return;
      }
      const by = index === 0 && direction === -1 ? 1 : direction;
      const next = stepFrom(index, by);
      if (next === null || next === index) endTour();
      else moveTour(next, by);
    };
    timer = window.setTimeout(look, 0);
    return () => window.clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [step, pathname]);

  // Ring the element and put the bubble beside it; again when the window scrolls or changes size.
  useLayoutEffect(() => {
    if (!target) return;
    target.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const measure = () => {
      const rect = rectOf(target);
      setRing(rect);
      const size = bubble.current?.getBoundingClientRect() ?? { width: 320, height: 160 };
      setPlace(
        placeBubble(
          rect,
          { width: size.width, height: size.height },
          { width: window.innerWidth, height: window.innerHeight },
          textDirection(),
        ),
      );
    };
    measure();
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [target]);

  // The bubble takes the focus once it is placed (a hidden element cannot take it), so that the keys
  // drive the tour rather than a field of the screen.
  const placed = place !== null;
  useEffect(() => {
    if (target && placed) primary.current?.focus({ preventScroll: true });
  }, [target, placed]);

  useEffect(() => {
    if (!tour) return;
    const onKey = (e: KeyboardEvent) => {
      const action = keyAction(e.key, textDirection());
      if (!action || (action !== 'close' && typingIn(e.target))) return;
      e.preventDefault();
      if (action === 'close') endTour();
      else go(action === 'next' ? 1 : -1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  if (!step || !target) return null;
  const last = index === TOUR_STEPS.length - 1;
  return (
    <>
      {ring && (
        <div
          className="vk-tour-ring"
          aria-hidden="true"
          style={{ top: ring.top - 4, left: ring.left - 4, width: ring.width + 8, height: ring.height + 8 }}
        />
      )}
      <div
        ref={bubble}
        className="vk-tour-bubble"
        role="dialog"
        aria-modal="false"
        aria-labelledby="vk-tour-title"
        aria-describedby="vk-tour-text"
        data-testid="tour"
        data-step={step.id}
        data-side={place?.side}
        style={place ? { top: place.top, left: place.left } : { visibility: 'hidden' }}
      >
        <div className="vk-tour-head">
          <strong id="vk-tour-title">{t(`tour.steps.${step.id}.title`)}</strong>
          <button
            type="button"
            className="vk-link"
            aria-label={t('tour.close')}
            title={t('tour.close')}
            data-testid="tour-close"
            onClick={endTour}
          >
            ×
          </button>
        </div>
        <p id="vk-tour-text">{t(`tour.steps.${step.id}.text`)}</p>
        <p className="vk-hint">{t('tour.keys')}</p>
        <div className="vk-tour-foot">
          <span className="vk-hint" data-testid="tour-count">
            {t('tour.stepOf', { step: index + 1, total: TOUR_STEPS.length })}
          </span>
          {index > 0 && (
            <button type="button" data-testid="tour-back" onClick={() => go(-1)}>
              {t('tour.back')}
            </button>
          )}
          <button
            ref={primary}
            type="button"
            className="vk-primary"
            data-testid="tour-next"
            onClick={() => go(1)}
          >
            {last ? t('tour.done') : t('tour.next')}
          </button>
        </div>
      </div>
    </>
  );
}
