// The session's configuration: how many exercises (today's goal left until the user picks a size) and
// in which order (remembered on the device).
import { useState } from 'react';
import { formatNumber, useT } from '../../core/i18n';
import { readKey, writeKey } from '../../core/storage';
import { useNarrow } from '../../games/page/useNarrow';
import type { DrillCategory } from './routes';
import {
  goalLeft,
  goalSize,
  MAX_SIZE,
  ORDER_KEY,
  quickSizes,
  readOrder,
  typedSize,
  type DrillOrder,
} from './session';

const INTRO: Record<DrillCategory, string> = {
  tactics: 'drill.tactics',
  calculation: 'drill.calculation',
  strategy: 'drill.strategy.intro',
  endgames: 'endgames.intro',
};
const ORDER_TEXT = {
  ordered: ['drill.order_ordered', 'drill.orderHint_ordered'],
  random: ['drill.order_random', 'drill.orderHint_random'],
} as const;

export function DrillConfig({
  category,
  trainable,
  pending,
  today,
  onStart,
}: {
  category: DrillCategory;
  trainable: number;
  pending: number;
  today: { count: number; goal: number } | undefined;
  onStart: (size: number, order: DrillOrder) => void;
}) {
  const t = useT();
  const narrow = useNarrow();
  const left = goalLeft(today);
  const [typed, setTyped] = useState<string | null>(null);
  const [order, setOrder] = useState<DrillOrder>(() => readOrder(readKey(ORDER_KEY)));
  const [introOpen, setIntroOpen] = useState(false);
  const [otherOpen, setOtherOpen] = useState(false);
  const max = Math.max(1, Math.min(MAX_SIZE, trainable));
  // Untouched, the size follows what is left of today's goal.
  const size = Math.min(max, typed === null ? goalSize(left) : typedSize(typed));
  const chooseOrder = (o: DrillOrder) => {
    setOrder(o);
    writeKey(ORDER_KEY, o);
  };
  const intro = <p className="vk-drill-intro">{t(INTRO[category])}</p>;

  if (trainable === 0)
    return (
      <section className="vk-drill-config" data-testid="drill-config">
        {intro}
        <p className="vk-muted" data-testid="drill-none">
          {t('drill.noneAvailable')}
        </p>
      </section>
    );
  const field = (
    <input
      type="number"
      min={1}
      max={max}
      value={typed ?? String(size)}
      onChange={(e) => setTyped(e.target.value)}
      onBlur={() => typed !== null && setTyped(String(Math.min(max, typedSize(typed))))}
      aria-label={t('drill.sizeQuestion')}
      data-testid="drill-size"
    />
  );
  return (
    <section className="vk-drill-config" data-testid="drill-config">
      {narrow ? (
        <>
          <button type="button" className="vk-drill-link" onClick={() => setIntroOpen((o) => !o)}>
            {t('drill.howItWorks')}
          </button>
          {introOpen ? intro : null}
        </>
      ) : (
        intro
      )}
      <h2>{t('drill.sizeQuestion')}</h2>
      <p className="vk-muted" data-testid="drill-counts">
        (
        {[
          t('drill.available', { n: formatNumber(trainable) }),
          t('drill.pending', { n: formatNumber(pending) }),
        ].join(' · ')}
        ){left !== null ? ` ${t('drill.goalLeft', { n: formatNumber(left) })}` : ''}
      </p>
      <div className="vk-row">
        {!narrow || otherOpen ? field : null}
        {quickSizes(trainable).map((n) => (
          <button
            key={n}
            type="button"
            aria-pressed={size === n}
            onClick={() => setTyped(String(n))}
            data-testid={`drill-size-${n}`}
          >
            {formatNumber(n)}
          </button>
        ))}
        {narrow && !otherOpen ? (
          <button type="button" onClick={() => setOtherOpen(true)}>
            {t('drill.other')}
          </button>
        ) : null}
      </div>
      <h2>{t('drill.orderTitle')}</h2>
      <div className="vk-drill-orders" role="radiogroup">
        {(['ordered', 'random'] as const).map((o) => (
          <label key={o} className="vk-check">
            <input
              type="radio"
              name="drill-order"
              checked={order === o}
              onChange={() => chooseOrder(o)}
              data-testid={`drill-order-${o}`}
            />
            <span>
              <strong>{t(ORDER_TEXT[o][0])}</strong> <span className="vk-muted">{t(ORDER_TEXT[o][1])}</span>
            </span>
          </label>
        ))}
      </div>
      {category === 'strategy' ? <p className="vk-muted">{t('drill.strategy.orderHint')}</p> : null}
      <button
        type="button"
        className="vk-primary"
        onClick={() => onStart(size, order)}
        data-testid="drill-start"
      >
        {t('drill.start')}
      </button>
    </section>
  );
}
