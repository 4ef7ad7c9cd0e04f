// Where imported games go: a collection the user may write to, or a new one (the value '').
import { useMemo } from 'react';
import { currentLanguage, useT } from '../../core/i18n';
import { useCollections } from '../collections/queries';
import { writableCollections } from '../collections/rules';

export function TargetSelect({
  value,
  onChange,
  newLabel,
  testId,
}: {
  value: string;
  onChange: (collectionId: string) => void;
  newLabel?: string;
  testId?: string;
}) {
  const t = useT();
  const { data: all = [] } = useCollections();
  const writable = useMemo(() => writableCollections(all, currentLanguage()), [all]);
  return (
    <select
      aria-label={t('online.into')}
      value={value}
      data-testid={testId}
      onChange={(e) => onChange(e.target.value)}
    >
      <option value="">{newLabel ?? t('import.targetNew')}</option>
      {writable.map((c) => (
        <option key={c.id} value={c.id}>
          {c.name}
        </option>
      ))}
    </select>
  );
}
