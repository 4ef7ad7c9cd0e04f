// "Turn into an exercise": the position and the exercise collection. The solution comes from an
// engine search, which the analysis engines provide; until they are mounted here the dialog says so
// and cannot save.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { collectionsApi } from '../../../core/api/index';
import { useT } from '../../../core/i18n';
import { readKey as readStored, writeKey } from '../../../core/storage';
import { Dialog, DialogButtons } from '../Dialog';

const REMEMBERED = 'vkExerciseCollection';
const CATEGORIES = ['tactics', 'calculation', 'strategy', 'endgames'] as const;

export function ExerciseDialog({ fen, onClose }: { fen: string; onClose: () => void }) {
  const t = useT();
  const collections = useQuery({ queryKey: ['collections'], queryFn: collectionsApi.list });
  const writable = (collections.data ?? []).filter(
    (c) => !!c.category && (c.role === 'editor' || c.role === 'admin'),
  );
  const remembered = readStored(REMEMBERED);
  const [chosen, setChosen] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const [category, setCategory] = useState<(typeof CATEGORIES)[number]>('tactics');
  const target = chosen ?? (writable.some((c) => String(c.id) === remembered) ? remembered : null);
  const targetRecord = writable.find((c) => String(c.id) === target);

  return (
    <Dialog
      title={t('game.exercise.title')}
      onClose={onClose}
      testId="exercise-dialog"
      footer={
        <DialogButtons onCancel={onClose} action={t('game.exercise.create')} onAction={() => {}} disabled />
      }
    >
      <p>{t('game.exercise.intro')}</p>
      <code className="vk-fen">{fen}</code>
      <h3>{t('game.exercise.collection')}</h3>
      {creating ? (
        <div className="vk-form">
          <strong>{t('game.exercise.newCollection')}</strong>
          <input
            maxLength={120}
            value={name}
            onChange={(e) => setName(e.target.value)}
            placeholder={t('game.exercise.newName')}
          />
          <label>
            {t('game.exercise.theme')}
            <select
              value={category}
              onChange={(e) => setCategory(e.target.value as (typeof CATEGORIES)[number])}
            >
              {CATEGORIES.map((c) => (
                <option key={c} value={c}>
                  {t(`game.exercise.category_${c}`)}
                </option>
              ))}
            </select>
          </label>
        </div>
      ) : (
        <select
          value={target ?? ''}
          onChange={(e) => {
            if (e.target.value === '__new') return setCreating(true);
            setChosen(e.target.value);
            writeKey(REMEMBERED, e.target.value);
          }}
          data-testid="exercise-collection"
        >
          <option value="">{t('game.exercise.choose')}</option>
          <option value="__new">{t('game.exercise.newCollection')}</option>
          {writable.map((c) => (
            <option key={c.id} value={String(c.id)}>
              {c.name} · {t(`game.exercise.category_${c.category}`)}
            </option>
          ))}
        </select>
      )}
      {writable.length === 0 && !creating && <p className="vk-hint">{t('game.exercise.noneWritable')}</p>}
      {targetRecord && <p className="vk-hint">{targetRecord.name}</p>}
      <h3>{t('game.exercise.solution')}</h3>
      <p className="vk-warning">{t('game.exercise.noEngine')}</p>
    </Dialog>
  );
}
