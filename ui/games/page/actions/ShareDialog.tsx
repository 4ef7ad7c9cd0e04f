// Sharing the game by link: opening the dialog creates the share with a picture of the position.
import { useEffect, useRef, useState } from 'react';
import { gamesApi } from '../../../core/api/index';
import { ApiError } from '../../../core/apiError';
import type { GameRecord } from '../../../core/chess';
import { useT } from '../../../core/i18n';
import { showNotice } from '../../../core/notices';
import { Dialog } from '../../../kit/Dialog';

const dataUrl = (blob: Blob) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });

export function ShareDialog({
  game,
  fen,
  picture,
  onClose,
}: {
  game: GameRecord;
  fen: string;
  picture: () => Promise<Blob>;
  onClose: () => void;
}) {
  const t = useT();
  const [link, setLink] = useState('');
  const [error, setError] = useState('');
  const [copied, setCopied] = useState(false);
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    (async () => {
      try {
        const image = await picture()
          .then(dataUrl)
          .catch(() => undefined);
        const answer = (await gamesApi.shareCreate(game.id, { ...(image ? { image } : {}), fen })) as {
          token: string;
          url?: string;
        };
        // The server knows its public address; this window's own origin is no address for others
        // (the desktop's is vesklar://app).
        setLink(answer.url || `${window.location.origin}/shared/${answer.token}`);
      } catch (e) {
        setError(
          e instanceof ApiError && e.code === 'not_in_cloud'
            ? t('game.share.notInCloud')
            : t('game.share.error'),
        );
      }
    })();
  }, [game.id, fen, picture, t]);
  const title = `${game.white ?? ''} – ${game.black ?? ''}`;
  return (
    <Dialog title={t('game.share.button')} onClose={onClose} testId="share-dialog">
      {error && <p className="vk-error">{error}</p>}
      {!link && !error && <div className="vk-spinner" role="status" />}
      {link && (
        <>
          <input readOnly value={link} data-testid="share-link" />
          <div className="vk-actions">
            <button
              type="button"
              onClick={() =>
                navigator.clipboard.writeText(link).then(() => {
                  setCopied(true);
                  setTimeout(() => setCopied(false), 2000);
                })
              }
            >
              {copied ? t('game.share.copied') : t('game.share.copyLink')}
            </button>
            <a
              className="vk-button"
              href={`mailto:?subject=${encodeURIComponent(title)}&body=${encodeURIComponent(`${t('game.share.mailText', { title })}\n${link}`)}`}
            >
              {t('game.share.email')}
            </a>
            {typeof navigator.share === 'function' && (
              <button
                type="button"
                onClick={() => void navigator.share({ title, url: link }).catch(() => {})}
              >
                {t('game.share.system')}
              </button>
            )}
            <button
              type="button"
              className="vk-danger"
              onClick={async () => {
                try {
                  await gamesApi.shareRemove(game.id);
                  showNotice({ kind: 'info', text: t('game.share.stopped') });
                  onClose();
                } catch {
                  setError(t('game.share.error'));
                }
              }}
            >
              {t('game.share.stop')}
            </button>
          </div>
        </>
      )}
    </Dialog>
  );
}
