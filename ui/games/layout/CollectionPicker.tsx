// "Search in a collection…": every collection the user can read, History collections included,
// narrowed by a typed part of the name; picking one closes the dialog.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { collectionsApi } from '../../core/api/index';
import { useT } from '../../core/i18n';
import { queryKeys } from '../../core/queries';
import { Dialog } from '../../kit/Dialog';
import { errorText } from '../../kit/errorText';
import type { SearchCollection } from './searchCollection';

export function CollectionPicker({
  current,
  onPick,
  onClose,
}: {
  current: SearchCollection | null;
  onPick: (collection: SearchCollection) => void;
  onClose: () => void;
}) {
  const t = useT();
  const [typed, setTyped] = useState('');
  const collections = useQuery({ queryKey: queryKeys.collections.list, queryFn: collectionsApi.list });
  const needle = typed.trim().toLocaleLowerCase();
  const shown = (collections.data ?? []).filter((c) => c.name.toLocaleLowerCase().includes(needle));
  return (
    <Dialog title={t('layout.search.pick')} onClose={onClose} dismiss="cancel" testId="collection-picker">
      <input
        type="search"
        value={typed}
        placeholder={t('layout.search.filter')}
        aria-label={t('layout.search.filter')}
        onChange={(e) => setTyped(e.target.value)}
      />
      {collections.isError ? (
        <p className="vk-error" role="alert">
          {errorText(collections.error)}
        </p>
      ) : collections.isPending ? (
        <p className="vk-muted">{t('common.loading')}</p>
      ) : shown.length === 0 ? (
        <p className="vk-muted">{t('layout.search.none')}</p>
      ) : (
        <ul className="vk-collection-picker" role="listbox" aria-label={t('layout.search.pick')}>
          {shown.map((c) => (
            <li key={c.id}>
              <button
                type="button"
                role="option"
                aria-selected={current?.id === String(c.id)}
                data-testid="collection-picker-item"
                onClick={() => onPick({ id: String(c.id), name: c.name })}
              >
                {c.name}
                {c.historyYear ? <span className="vk-muted"> · {c.historyYear}</span> : null}
              </button>
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}
