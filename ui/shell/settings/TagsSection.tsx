// The user's move tags: create, rename, recolour, delete (the server takes a deleted tag off every
// move that carried it). The move menu and the move list read the same tags.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { moveTagsApi, type MoveTagRecord } from '../../core/api/tags';
import { useT } from '../../core/i18n';
import { Dialog } from '../../kit/Dialog';
import { errorText } from '../../kit/errorText';
import { useAction } from '../../kit/useAction';
import { tagNameProblem, DEFAULT_TAG_COLOR } from './tagRules';
import { moveTagsRead } from '../../core/queries';

function TagRow({ tag, onChanged }: { tag: MoveTagRecord; onChanged: () => Promise<void> }) {
  const t = useT();
  const [name, setName] = useState(tag.name);
  const [deleting, setDeleting] = useState(false);
  const { busy, error, setError, run } = useAction();
  const save = (fields: Partial<MoveTagRecord>) =>
    run(async () => {
      await moveTagsApi.update(tag.id, fields);
      await onChanged();
    }, errorText);
  const renamed = name.trim() !== tag.name;
  return (
    <li className="vk-list-row" data-testid="tag-row">
      <input
        type="color"
        aria-label={t('tags.color')}
        value={tag.color.toLowerCase()}
        disabled={busy}
        data-testid="tag-color"
        onChange={(e) => void save({ color: e.target.value })}
      />
      <form
        className="vk-inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          const problem = tagNameProblem(name);
          if (problem) return setError(t(problem));
          void save({ name: name.trim() });
        }}
      >
        <input
          aria-label={t('tags.name')}
          value={name}
          maxLength={120}
          data-testid="tag-name"
          onChange={(e) => setName(e.target.value)}
        />
        {renamed && (
          <button type="submit" disabled={busy} data-testid="tag-rename">
            {t('tags.rename')}
          </button>
        )}
      </form>
      <button type="button" className="vk-danger" data-testid="tag-delete" onClick={() => setDeleting(true)}>
        {t('tags.delete')}
      </button>
      {error && (
        <p className="vk-error" role="alert">
          {error}
        </p>
      )}
      {deleting && (
        <Dialog
          title={t('tags.deleteTitle')}
          testId="tag-delete-dialog"
          onClose={() => setDeleting(false)}
          confirm={{
            label: t('tags.delete'),
            danger: true,
            testId: 'tag-delete-confirm',
            action: async () => {
              await moveTagsApi.remove(tag.id);
              await onChanged();
            },
          }}
        >
          <p>{t('tags.deleteBody', { name: tag.name })}</p>
        </Dialog>
      )}
    </li>
  );
}

export function TagsSection() {
  const t = useT();
  const queryClient = useQueryClient();
  const tags = useQuery(moveTagsRead);
  const [name, setName] = useState('');
  const [color, setColor] = useState(DEFAULT_TAG_COLOR);
  const { busy, error, setError, run } = useAction();
  // Every screen that shows tags (move menus, tag chips on moves, tag filters) reads them afresh.
  const changed = () => queryClient.invalidateQueries();
  return (
    <div className="vk-panel" data-testid="tags-section">
      <p className="vk-hint">{t('tags.intro')}</p>
      {tags.error ? (
        <p className="vk-error" role="alert">
          {errorText(tags.error)}
        </p>
      ) : tags.data && tags.data.length === 0 ? (
        <p className="vk-muted" data-testid="tags-none">
          {t('tags.none')}
        </p>
      ) : (
        <ul className="vk-list">
          {(tags.data ?? []).map((tag) => (
            // A rename or a new colour from the server starts the row afresh.
            <TagRow key={`${tag.id}:${tag.name}:${tag.color}`} tag={tag} onChanged={changed} />
          ))}
        </ul>
      )}
      <form
        className="vk-row"
        data-testid="tag-new"
        onSubmit={(e) => {
          e.preventDefault();
          const problem = tagNameProblem(name);
          if (problem) return setError(t(problem));
          void run(async () => {
            await moveTagsApi.create({ name: name.trim(), color });
            setName('');
            await changed();
          }, errorText);
        }}
      >
        <input
          type="color"
          aria-label={t('tags.color')}
          value={color}
          onChange={(e) => setColor(e.target.value)}
        />
        <input
          name="name"
          aria-label={t('tags.name')}
          placeholder={t('tags.name')}
          value={name}
          maxLength={120}
          onChange={(e) => setName(e.target.value)}
        />
        <button type="submit" className="vk-primary" disabled={busy}>
          {t('tags.add')}
        </button>
      </form>
      {error && (
        <p className="vk-error" role="alert" data-testid="tag-error">
          {error}
        </p>
      )}
    </div>
  );
}
