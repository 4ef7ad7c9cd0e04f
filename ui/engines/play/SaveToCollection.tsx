// Keeps a finished game: the chooser of a collection the user can write to (History collections keep
// versions of other games, so they are not offered), then one import of the game's PGN. "Open in
// editor" opens the kept game; "Save" says where it went.
import { useMemo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { collectionsApi, type Collection } from '../../core/api/collections';
import { currentLanguage, useT } from '../../core/i18n';
import { showNotice } from '../../core/notices';
import { Dialog } from '../../kit/Dialog';
import { errorText } from '../../kit/errorText';
import { useAction } from '../../kit/useAction';
import { refreshCollections, useCollections } from '../../games/collections/queries';
import { writableCollections } from '../../games/collections/rules';

export function SaveToCollection({
  pgn,
  purpose,
  onClose,
}: {
  pgn: string;
  purpose: 'save' | 'open';
  onClose: () => void;
}) {
  const t = useT();
  const navigate = useNavigate();
  const { data: all, isLoading } = useCollections();
  const targets = useMemo(
    () => writableCollections(all ?? [], currentLanguage()).filter((c) => c.historyYear == null),
    [all],
  );
  // The chosen collection stays the target even when a refreshed list no longer has it: the save is
  // then refused, never made somewhere else.
  const [chosen, setChosen] = useState<Collection | null>(null);
  const target = chosen ?? targets[0];
  const listed =
    chosen && !targets.some((c) => String(c.id) === String(chosen.id)) ? [...targets, chosen] : targets;
  const { busy, error, run } = useAction();

  const keep = () =>
    run(
      async () => {
        if (!target) return;
        const answer = await collectionsApi.importOne(target.id, pgn);
        refreshCollections();
        onClose();
        if (purpose === 'open') {
          navigate(`/games/${answer.gameId}`);
          return;
        }
        const collectionId = target.id;
        showNotice({
          kind: 'success',
          text: t(answer.duplicate ? 'blitz.duplicate' : 'blitz.saved', { name: target.name }),
          durationMs: 8000,
          actions: [
            { label: t('blitz.openGame'), run: () => navigate(`/games/${answer.gameId}`) },
            { label: t('blitz.openCollection'), run: () => navigate(`/collections/${collectionId}`) },
          ],
        });
      },
      (failure) => `${t('blitz.saveFailed')}: ${errorText(failure)}`,
    );

  return (
    <Dialog
      title={t(purpose === 'open' ? 'blitz.openInEditor' : 'blitz.saveToCollection')}
      testId="play-save-dialog"
      error={error}
      busy={busy}
      dismiss="cancel"
      onClose={onClose}
      actions={
        <button
          type="button"
          className="vk-primary"
          disabled={busy || !target}
          onClick={() => void keep()}
          data-testid="play-save-confirm"
        >
          {t(purpose === 'open' ? 'blitz.open' : 'blitz.save')}
        </button>
      }
    >
      {isLoading ? (
        <p>{t('common.loading')}</p>
      ) : listed.length === 0 ? (
        <p>{t('blitz.noWritable')}</p>
      ) : (
        <label className="vk-play-field">
          <span>{t('blitz.chooseCollection')}</span>
          <select
            value={target ? String(target.id) : ''}
            onChange={(e) => setChosen(listed.find((c) => String(c.id) === e.target.value) ?? null)}
            data-testid="play-save-target"
          >
            {listed.map((c) => (
              <option key={c.id} value={String(c.id)}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
      )}
    </Dialog>
  );
}
