// Changes made offline that the server refused: per game, the server's reasons and the four choices.
import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { useT } from '../core/i18n';
import { showNotice } from '../core/notices';
import {
  discardChanges,
  notAppliedChanges,
  restoreAndSend,
  saveAsNewGame,
  type NotAppliedGame,
} from '../core/offline/choices';
import { Dialog } from '../kit/Dialog';
import { errorText } from '../kit/errorText';

export function NotAppliedDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const navigate = useNavigate();
  const [games, setGames] = useState<NotAppliedGame[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const read = useCallback(() => void notAppliedChanges().then(setGames), []);
  useEffect(read, [read]);

  const run = (action: () => Promise<unknown>, done?: () => void) => async () => {
    setBusy(true);
    setError('');
    try {
      await action();
      done?.();
      read();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const label = (g: NotAppliedGame) =>
    g.detail ? `${g.detail.white ?? '?'} – ${g.detail.black ?? '?'}` : `#${g.game}`;

  return (
    <Dialog
      title={t('offline.notAppliedTitle')}
      onClose={onClose}
      dismiss="close"
      busy={busy}
      error={error}
      wide
      testId="not-applied-dialog"
    >
      <p>{t('offline.notAppliedIntro')}</p>
      <ul className="vk-not-applied">
        {(games ?? []).map((g) => (
          <li key={g.game} data-testid="not-applied-game">
            <strong>{label(g)}</strong>
            <ul>
              {g.reasons.map((r, i) => (
                <li key={i}>{r.message}</li>
              ))}
              {g.waiting > 0 && <li>{t('offline.waiting')}</li>}
            </ul>
            <div className="vk-not-applied-actions">
              <button
                type="button"
                disabled={busy}
                onClick={() => {
                  onClose();
                  navigate(`/games/${g.game}`);
                }}
              >
                {t('offline.openMine')}
              </button>
              <button
                type="button"
                disabled={busy}
                data-testid="not-applied-save"
                onClick={run(
                  () => saveAsNewGame(g.game),
                  () => showNotice({ kind: 'success', text: t('offline.savedAsNew') }),
                )}
              >
                {t('offline.saveAsNew')}
              </button>
              {g.deleted && (
                <button
                  type="button"
                  disabled={busy}
                  data-testid="not-applied-restore"
                  onClick={run(() => restoreAndSend(g.game))}
                >
                  {t('offline.restoreAndSend')}
                </button>
              )}
              <button
                type="button"
                disabled={busy}
                data-testid="not-applied-discard"
                onClick={run(() => discardChanges(g.game))}
              >
                {t('offline.discard')}
              </button>
            </div>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
