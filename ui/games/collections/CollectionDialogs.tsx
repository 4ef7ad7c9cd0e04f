// Dialogs about whole collections: new and edit, delete, tags, transfer of all games.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { collectionsApi, type Collection } from '../../core/api/collections';
import { collectionTagsApi } from '../../core/api/tags';
import { useAuth } from '../../core/AuthProvider';
import { useT } from '../../core/i18n';
import { notify } from '../../core/notices';
import { usePrefs } from '../../core/PrefsProvider';
import { isSkipped } from '../../core/sync/log';
import { deleteScopes, localState, type DeleteScope, type SyncState } from '../../core/sync/states';
import { deleteSyncedCollection, syncAvailable } from '../../core/sync/sync';
import { errorText } from '../../kit/errorText';
import { useAction } from '../../kit/useAction';
import { CheckRepertoireBox, checkRepertoireChosen } from '../import/checkRepertoire';
import { uploadPgn } from '../import/importFlow';
import { IMPORT_EXTENSIONS, nameWithoutExtension } from '../import/rules';
import { Dialog } from '../../kit/Dialog';
import { collectionKeys, refreshCollections, useCloudList, useCollections } from './queries';
import { forgetHere, refreshAfterSync } from './SyncDialogs';
import { writableCollections } from './rules';

export const USES = [
  'reference',
  'repertoire_white',
  'repertoire_black',
  'my_games',
  'model',
  'training',
  'calculation',
  'tactics',
  'strategy',
  'endgames',
  'lesson',
] as const;

export const SHORT_NAME_MAX = 20;

// Runs a dialog's action: the failure stays in the dialog, which stays open.
export function useDialogAction() {
  const action = useAction();
  return { ...action, run: (fn: () => Promise<void>) => action.run(fn, errorText) };
}

function UsesField({
  value,
  onChange,
  legend,
  allowReference,
}: {
  value: string[];
  onChange: (uses: string[]) => void;
  legend: string;
  allowReference: boolean;
}) {
  const t = useT();
  return (
    <fieldset className="vk-uses">
      <legend>{legend}</legend>
      {USES.filter((u) => u !== 'reference' || allowReference || value.includes(u)).map((u) => (
        <label key={u} className="vk-check">
          <input
            type="checkbox"
            checked={value.includes(u)}
            disabled={u === 'reference' && !allowReference}
            onChange={(e) => onChange(e.target.checked ? [...value, u] : value.filter((x) => x !== u))}
          />
          {t(`collections.use.${u}`)}
        </label>
      ))}
    </fieldset>
  );
}

export function NewCollectionDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const navigate = useNavigate();
  const { user } = useAuth();
  const [name, setName] = useState('');
  const [shortName, setShortName] = useState('');
  const [description, setDescription] = useState('');
  const [uses, setUses] = useState<string[]>([]);
  const [file, setFile] = useState<File | null>(null);

  // A collection made for a file is made only for a file the import reads (the server refuses the
  // others before making anything), and goes again when the upload fails: no empty collection is
  // left behind, and a retry makes it anew.
  const create = async () => {
    const id = String(
      (
        await collectionsApi.create({
          name: name.trim(),
          shortName: shortName.trim() || null,
          description: description.trim() || null,
          uses,
          ...(file ? { importFileName: file.name } : {}),
        })
      ).id,
    );
    try {
      if (file)
        await uploadPgn({
          collectionId: id,
          file,
          fileName: file.name,
          checkRepertoire: checkRepertoireChosen(),
        });
    } catch (e) {
      await collectionsApi.delete(id).catch(() => {});
      throw e;
    } finally {
      refreshCollections();
    }
    onClose();
    navigate(`/collections/${id}`);
  };
  return (
    <Dialog
      title={t('collections.newTitle')}
      testId="new-collection"
      onClose={onClose}
      confirm={{ label: t('collections.create'), action: create, disabled: !name.trim() }}
    >
      <div className="vk-form">
        <label>
          {t('collections.name')}
          <input
            name="name"
            required
            value={name}
            placeholder={t('collections.namePlaceholder')}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <label>
          {t('collections.shortName')}
          <input
            name="shortName"
            maxLength={SHORT_NAME_MAX}
            value={shortName}
            onChange={(e) => setShortName(e.target.value)}
          />
        </label>
        <label>
          {t('collections.description')}
          <textarea value={description} onChange={(e) => setDescription(e.target.value)} />
        </label>
        <UsesField
          value={uses}
          onChange={setUses}
          legend={t('collections.usesLegend')}
          allowReference={!!user?.isSystemAdmin}
        />
        <label>
          {t('collections.importFile')}
          <input
            type="file"
            name="file"
            accept={IMPORT_EXTENSIONS.join(',')}
            onChange={(e) => {
              const chosen = e.target.files?.[0] ?? null;
              setFile(chosen);
              if (chosen && !name.trim()) setName(nameWithoutExtension(chosen.name));
            }}
          />
        </label>
        {file ? <CheckRepertoireBox /> : null}
      </div>
    </Dialog>
  );
}

export function EditCollectionDialog({
  collection,
  onClose,
}: {
  collection: Collection;
  onClose: () => void;
}) {
  const t = useT();
  const { user } = useAuth();
  const { data: all = [] } = useCollections();
  const [name, setName] = useState(collection.name);
  const [shortName, setShortName] = useState(collection.shortName ?? '');
  const [description, setDescription] = useState(collection.description ?? '');
  const [allowDup, setAllowDup] = useState(!!collection.allowExternalDuplicates);
  const [starred, setStarred] = useState(!!collection.isStarred);
  const [uses, setUses] = useState<string[]>(collection.uses ?? []);
  const [myUses, setMyUses] = useState<string[]>(collection.myUses ?? []);
  const [modelId, setModelId] = useState(collection.modelDatabaseId ?? '');
  const [active, setActive] = useState(collection.isActive !== false);
  const editor = collection.role === 'editor' || collection.role === 'admin';
  const repertoire = uses.includes('repertoire_white') || uses.includes('repertoire_black');
  const models = writableCollections(all).filter((c) => c.isModel && c.id !== collection.id);

  const save = async () => {
    if (editor)
      await collectionsApi.update(collection.id, {
        name: name.trim(),
        shortName: shortName.trim() || null,
        description: description.trim() || null,
        allowExternalDuplicates: allowDup,
        isStarred: starred,
        uses,
        modelDatabaseId: repertoire && modelId ? modelId : null,
      });
    await collectionsApi.setMyUses(collection.id, myUses);
    if (active !== (collection.isActive !== false)) await collectionsApi.setActive(collection.id, active);
    refreshCollections(collection.id);
    onClose();
  };
  return (
    <Dialog
      title={t('collections.editTitle')}
      testId="edit-collection"
      wide
      onClose={onClose}
      confirm={{ label: t('collections.save'), action: save, disabled: !name.trim() }}
    >
      <div className="vk-form">
        <label>
          {t('collections.name')}
          <input value={name} disabled={!editor} onChange={(e) => setName(e.target.value)} />
        </label>
        <label>
          {t('collections.shortName')}
          <input
            value={shortName}
            maxLength={SHORT_NAME_MAX}
            disabled={!editor}
            onChange={(e) => setShortName(e.target.value)}
          />
        </label>
        <label>
          {t('collections.description')}
          <textarea value={description} disabled={!editor} onChange={(e) => setDescription(e.target.value)} />
        </label>
        <label className="vk-check">
          <input
            type="checkbox"
            checked={allowDup}
            disabled={!editor}
            onChange={(e) => setAllowDup(e.target.checked)}
          />
          {t('collections.allowExternalDuplicates')}
        </label>
        <label className="vk-check">
          <input
            type="checkbox"
            checked={starred}
            disabled={!editor}
            onChange={(e) => setStarred(e.target.checked)}
          />
          {t('collections.starred')}
        </label>
        {editor ? (
          <UsesField
            value={uses}
            onChange={setUses}
            legend={t('collections.usesLegend')}
            allowReference={!!user?.isSystemAdmin}
          />
        ) : null}
        {editor && repertoire ? (
          <label>
            {t('collections.modelGames')}
            <select value={modelId} onChange={(e) => setModelId(e.target.value)}>
              <option value="">—</option>
              {models.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.name}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        <UsesField
          value={myUses}
          onChange={setMyUses}
          legend={t('collections.myUses')}
          allowReference={false}
        />
        <p className="vk-hint">{t('collections.myUsesHint')}</p>
        <button type="button" className="vk-link" onClick={() => setMyUses([])} disabled={!myUses.length}>
          {t('collections.resetUses')}
        </button>
        <fieldset>
          <legend>{t('collections.zone')}</legend>
          <label className="vk-check">
            <input type="radio" name="zone" checked={active} onChange={() => setActive(true)} />
            {t('collections.zoneActive')}
          </label>
          <label className="vk-check">
            <input type="radio" name="zone" checked={!active} onChange={() => setActive(false)} />
            {t('collections.zoneLibrary')}
          </label>
          <p className="vk-hint">{t('collections.zoneHint')}</p>
        </fieldset>
      </div>
    </Dialog>
  );
}

// A synchronised collection is deleted on this computer only (the cloud and the other devices keep it)
// or everywhere, which its owner confirms by choosing it.
export function DeleteCollectionDialog({
  collection,
  onClose,
}: {
  collection: Collection & { syncState?: SyncState };
  onClose: () => void;
}) {
  const t = useT();
  const navigate = useNavigate();
  const { prefs } = usePrefs();
  const available = syncAvailable();
  const cloud = useCloudList(available && !collection.syncState);
  const state =
    collection.syncState ?? (available && cloud.data ? localState(collection, cloud.data) : undefined);
  const scopes = deleteScopes(state, collection);
  const [chosen, setChosen] = useState<DeleteScope | null>(null);
  const scope = scopes.includes(chosen ?? 'only') ? (chosen ?? scopes[0]!) : scopes[0]!;
  const [typed, setTyped] = useState('');
  const count = collection.gameCount ?? 0;
  const mustType = prefs.safeDelete && count > 0 && scope !== 'here';
  const confirmed = !mustType || typed === collection.name;
  const done = () => {
    refreshAfterSync(collection.id);
    onClose();
    navigate('/');
  };
  return (
    <Dialog
      title={t('collections.deleteTitle')}
      testId="delete-collection"
      onClose={onClose}
      confirm={{
        label: t(scope === 'everywhere' ? 'collections.deleteEverywhereConfirm' : 'collections.delete'),
        testId: 'delete-collection-confirm',
        action: async () => {
          if (scope === 'only') {
            await collectionsApi.delete(collection.id);
            refreshCollections();
            onClose();
            navigate('/');
            return;
          }
          if (scope === 'here') {
            await forgetHere(collection, t);
            notify.success(t('collections.forgetDone'));
            return done();
          }
          const answer = await deleteSyncedCollection(
            { id: collection.id, syncId: collection.syncId!, name: collection.name },
            'everywhere',
          ).finally(() => refreshAfterSync(collection.id));
          if (isSkipped(answer)) return void notify.info(t('sync.alreadyRunning'));
          notify.success(t('collections.deletedEverywhere', { name: collection.name }));
          done();
        },
        disabled: !confirmed,
        danger: true,
      }}
    >
      <p>
        {count > 0
          ? t('collections.deleteBody', { name: collection.name, count })
          : t('collections.deleteEmpty', { name: collection.name })}
      </p>
      {scopes.length > 1 ? (
        <fieldset className="vk-form" data-testid="delete-scope">
          {scopes.map((s) => (
            <label key={s} className="vk-check">
              <input
                type="radio"
                name="delete-scope"
                checked={scope === s}
                onChange={() => setChosen(s)}
                data-testid={`delete-scope-${s}`}
              />
              {t(s === 'here' ? 'collections.deleteHere' : 'collections.deleteEverywhere')}
            </label>
          ))}
        </fieldset>
      ) : null}
      {mustType ? (
        <label className="vk-form">
          {t('collections.deleteTypeName')}
          <input value={typed} onChange={(e) => setTyped(e.target.value)} data-testid="delete-confirm-name" />
        </label>
      ) : null}
    </Dialog>
  );
}

interface Tag {
  id: string;
  name: string;
  color: string;
}

export function CollectionTagsDialog({
  collection,
  onClose,
}: {
  collection: Collection;
  onClose: () => void;
}) {
  const t = useT();
  const { data: tags = [], refetch } = useQuery({
    queryKey: collectionKeys.tags,
    queryFn: async () => ((await collectionTagsApi.list()) as Tag[]) ?? [],
  });
  const [chosen, setChosen] = useState<string[]>((collection.tags ?? []).map((x) => String(x.id)));
  const [newName, setNewName] = useState('');
  const [newColor, setNewColor] = useState('#3b82f6');
  const { busy, error, run } = useDialogAction();
  return (
    <Dialog
      title={t('collections.tagsTitle')}
      testId="collection-tags"
      error={error}
      onClose={onClose}
      confirm={{
        label: t('collections.save'),
        action: async () => {
          await collectionsApi.setTags(collection.id, chosen);
          refreshCollections(collection.id);
          onClose();
        },
      }}
    >
      <div className="vk-tag-list">
        {tags.map((tag) => (
          <label key={tag.id} className="vk-check">
            <input
              type="checkbox"
              checked={chosen.includes(String(tag.id))}
              onChange={(e) =>
                setChosen(
                  e.target.checked ? [...chosen, String(tag.id)] : chosen.filter((x) => x !== String(tag.id)),
                )
              }
            />
            <span className="vk-tag" style={{ background: tag.color }}>
              {tag.name}
            </span>
            <button
              type="button"
              className="vk-link"
              onClick={() =>
                run(async () => {
                  await collectionTagsApi.remove(String(tag.id));
                  setChosen(chosen.filter((x) => x !== String(tag.id)));
                  await refetch();
                  refreshCollections();
                })
              }
            >
              {t('collections.tagDelete')}
            </button>
          </label>
        ))}
      </div>
      <form
        className="vk-row"
        onSubmit={(e) => {
          e.preventDefault();
          if (!newName.trim()) return;
          void run(async () => {
            const tag = (await collectionTagsApi.create({ name: newName.trim(), color: newColor })) as Tag;
            setChosen([...chosen, String(tag.id)]);
            setNewName('');
            await refetch();
          });
        }}
      >
        <input
          value={newName}
          placeholder={t('collections.tagNew')}
          onChange={(e) => setNewName(e.target.value)}
          aria-label={t('collections.tagNew')}
        />
        <input
          type="color"
          value={newColor}
          onChange={(e) => setNewColor(e.target.value)}
          aria-label={t('collections.tagColor')}
        />
        <button type="submit" disabled={!newName.trim() || busy}>
          {t('collections.tagAdd')}
        </button>
      </form>
    </Dialog>
  );
}

export function TransferDialog({
  source,
  target,
  onClose,
}: {
  source: Collection;
  target: Collection;
  onClose: () => void;
}) {
  const t = useT();
  const { busy, error, run } = useDialogAction();
  const send = (mode: 'move' | 'copy') =>
    run(async () => {
      await collectionsApi.transfer(source.id, target.id, mode);
      refreshCollections(source.id);
      refreshCollections(target.id);
      onClose();
    });
  return (
    <Dialog
      title={t('collections.transferTitle')}
      testId="transfer-dialog"
      error={error}
      dismiss="cancel"
      onClose={onClose}
      actions={
        <>
          <button type="button" disabled={busy} onClick={() => send('copy')}>
            {t('collections.transferCopy')}
          </button>
          <button type="button" className="vk-primary" disabled={busy} onClick={() => send('move')}>
            {t('collections.transferMove')}
          </button>
        </>
      }
    >
      <p>{t('collections.transferBody', { source: source.name, target: target.name })}</p>
    </Dialog>
  );
}
