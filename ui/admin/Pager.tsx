// The paging line under an administration list, and the search field above it.
import { formatDateTime, formatNumber, useT } from '../core/i18n';

export const PAGE_SIZE = 25;

export function Pager({
  offset,
  total,
  totalCapped = false,
  onOffset,
}: {
  offset: number;
  total: number;
  /** The server counted up to `total` and stopped: there are more. */
  totalCapped?: boolean;
  onOffset: (offset: number) => void;
}) {
  const t = useT();
  if (total <= PAGE_SIZE && offset === 0) return null;
  return (
    <div className="vk-row vk-admin-pager">
      <button type="button" disabled={offset === 0} onClick={() => onOffset(Math.max(0, offset - PAGE_SIZE))}>
        {t('admin.previous')}
      </button>
      <span className="vk-hint">
        {t(totalCapped ? 'admin.rangeMore' : 'admin.range', {
          from: formatNumber(total ? offset + 1 : 0),
          to: formatNumber(Math.min(offset + PAGE_SIZE, total)),
          total: formatNumber(total),
        })}
      </span>
      <button
        type="button"
        disabled={offset + PAGE_SIZE >= total}
        onClick={() => onOffset(offset + PAGE_SIZE)}
      >
        {t('admin.next')}
      </button>
    </div>
  );
}

export function SearchField({
  value,
  onChange,
  label,
}: {
  value: string;
  onChange: (q: string) => void;
  label: string;
}) {
  return (
    <input
      type="search"
      className="vk-admin-search"
      value={value}
      placeholder={label}
      aria-label={label}
      onChange={(e) => onChange(e.target.value)}
      data-testid="admin-search"
    />
  );
}

// A server time as the user's language writes it; "" for none.
export function when(iso: string | null): string {
  if (!iso) return '';
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? '' : formatDateTime(date);
}
