// The bar over the game list while games are chosen: the entries of selectionBar.ts as buttons.
import { useT } from '../../core/i18n';
import type { SelectionAction, SelectionEntry } from './selectionEntries';

export function SelectionBar({
  count,
  entries,
  onAction,
}: {
  count: number;
  entries: SelectionEntry[];
  onAction: (action: SelectionAction) => void;
}) {
  const t = useT();
  if (entries.length === 0) return null;
  return (
    <div className="vk-row vk-selection-bar" data-testid="selection-bar">
      <strong>{t('collections.selectedCount', { count })}</strong>
      {entries.map((e) => (
        <button
          key={e.action}
          type="button"
          className={e.look === 'danger' ? 'vk-danger' : e.look === 'link' ? 'vk-link' : undefined}
          onClick={() => onAction(e.action)}
          data-testid={e.testId}
        >
          {t(e.labelKey)}
        </button>
      ))}
    </div>
  );
}
