// A labelled choice of one collection, "Choose…" first (nothing chosen).
import type { Collection } from '../../core/api/collections';
import { useT } from '../../core/i18n';

export function CollectionChoice({
  label,
  collections,
  value,
  onChange,
  testId,
  prefix = () => '',
}: {
  label: string;
  collections: readonly Collection[];
  value: string;
  onChange: (id: string) => void;
  testId: string;
  prefix?: (c: Collection) => string;
}) {
  const t = useT();
  return (
    <label>
      {label}{' '}
      <select value={value} onChange={(e) => onChange(e.target.value)} data-testid={testId}>
        <option value="">{t('game.bulk.choose')}</option>
        {collections.map((c) => (
          <option key={c.id} value={c.id}>
            {prefix(c)}
            {c.name}
          </option>
        ))}
      </select>
    </label>
  );
}
