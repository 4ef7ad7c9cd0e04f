// "Import PGN from clipboard": pasted PGN goes into a new or an existing collection (or the fixed
// one of a collection's tools); a pasted FEN opens on the analysis board instead.
import { useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { collectionsApi, type Collection } from '../../core/api/collections';
import { currentLanguage, useT } from '../../core/i18n';
import { Dialog } from '../../kit/Dialog';
import { useDialogAction } from '../collections/CollectionDialogs';
import { refreshCollections, useCollections } from '../collections/queries';
import { foldText, writableCollections } from '../collections/rules';
import { CheckRepertoireBox, checkRepertoireChosen } from './checkRepertoire';
import { uploadPgn } from './importFlow';
import { eventOf, isWholeFen, pastedCollectionName, pastedFileName } from './rules';

// Above this many collections the list gets a search field.
const SEARCH_FROM = 8;

export function PastePgnDialog({ onClose, fixedTarget }: { onClose: () => void; fixedTarget?: Collection }) {
  const t = useT();
  const navigate = useNavigate();
  const { data: all = [] } = useCollections();
  const [text, setText] = useState('');
  const [mode, setMode] = useState<'new' | 'existing'>('new');
  const [name, setName] = useState('');
  const [nameTyped, setNameTyped] = useState(false);
  const [search, setSearch] = useState('');
  const [targetId, setTargetId] = useState('');
  const created = useRef<string | null>(null);
  const { busy, error, run } = useDialogAction();

  const fen = isWholeFen(text);
  const writable = useMemo(() => writableCollections(all, currentLanguage()), [all]);
  const listed = writable.filter((c) => foldText(c.name).includes(foldText(search.trim())));
  // The name follows the pasted text's event until the user types one.
  const shownName = nameTyped ? name : (eventOf(text) ?? '');

  const importText = () =>
    run(async () => {
      const now = new Date();
      let collectionId: string;
      let fileName: string;
      if (fixedTarget || mode === 'existing') {
        collectionId = fixedTarget?.id ?? targetId;
        fileName = pastedFileName(text, now);
      } else {
        const collectionName = pastedCollectionName(shownName, now);
        // Created once: a retry after a failed upload reuses it.
        created.current ??= String((await collectionsApi.create({ name: collectionName, uses: [] })).id);
        collectionId = created.current;
        refreshCollections();
        fileName = `${collectionName}.pgn`;
      }
      await uploadPgn({
        collectionId,
        file: new Blob([text], { type: 'application/x-chess-pgn' }),
        fileName,
        checkRepertoire: checkRepertoireChosen(),
      });
      onClose();
    });

  const canImport =
    !fen && text.trim() !== '' && (fixedTarget || mode === 'new' || (mode === 'existing' && targetId !== ''));
  return (
    <Dialog
      title={t('collections.pastePgnTitle')}
      wide
      testId="paste-pgn-dialog"
      error={error}
      dismiss="cancel"
      onClose={onClose}
      actions={
        fen ? (
          <button
            type="button"
            className="vk-primary"
            onClick={() => {
              onClose();
              navigate(`/tables?fen=${encodeURIComponent(text.trim())}`);
            }}
          >
            {t('import.openOnBoard')}
          </button>
        ) : (
          <button type="button" className="vk-primary" disabled={busy || !canImport} onClick={importText}>
            {t('import.import')}
          </button>
        )
      }
    >
      <textarea
        className="vk-paste-area"
        value={text}
        placeholder={t('import.pastePlaceholder')}
        aria-label={t('import.pastePlaceholder')}
        data-testid="paste-text"
        onChange={(e) => setText(e.target.value)}
      />
      {fen ? (
        <p data-testid="fen-detected">{t('import.fenDetected')}</p>
      ) : fixedTarget ? (
        <p>{t('import.intoFixed', { name: fixedTarget.name })}</p>
      ) : (
        <div className="vk-form">
          <label className="vk-check">
            <input type="radio" name="target" checked={mode === 'new'} onChange={() => setMode('new')} />
            {t('import.targetNew')}
          </label>
          {mode === 'new' ? (
            <input
              value={shownName}
              aria-label={t('collections.name')}
              placeholder={t('collections.name')}
              data-testid="paste-new-name"
              onChange={(e) => {
                setNameTyped(e.target.value !== '');
                setName(e.target.value);
              }}
            />
          ) : null}
          <label className="vk-check">
            <input
              type="radio"
              name="target"
              checked={mode === 'existing'}
              onChange={() => setMode('existing')}
              data-testid="paste-existing"
            />
            {t('import.targetExisting')}
          </label>
          {mode === 'existing' ? (
            writable.length ? (
              <>
                {writable.length > SEARCH_FROM ? (
                  <input
                    type="search"
                    value={search}
                    aria-label={t('collections.searchPlaceholder')}
                    placeholder={t('collections.searchPlaceholder')}
                    onChange={(e) => setSearch(e.target.value)}
                  />
                ) : null}
                <select
                  size={Math.min(8, Math.max(2, listed.length))}
                  value={targetId}
                  data-testid="paste-target"
                  aria-label={t('import.targetExisting')}
                  onChange={(e) => setTargetId(e.target.value)}
                >
                  {listed.map((c) => (
                    <option key={c.id} value={c.id}>
                      {c.isStarred ? '★ ' : ''}
                      {c.name} ({c.gameCount ?? 0})
                    </option>
                  ))}
                </select>
              </>
            ) : (
              <p className="vk-muted">{t('import.noWritable')}</p>
            )
          ) : null}
        </div>
      )}
      {fen ? null : (
        <p>
          <CheckRepertoireBox />
        </p>
      )}
    </Dialog>
  );
}
