import { useSyncExternalStore } from 'react';
import { getNotices, removeNotice, subscribeNotices } from '../core/notices';
import { useT } from '../core/i18n';

export function NoticesView() {
  const t = useT();
  const notices = useSyncExternalStore(subscribeNotices, getNotices, getNotices);
  return (
    <div className="vk-notices" aria-live="polite">
      {notices.map((n) => (
        <div
          key={n.id}
          className={`vk-notice vk-notice-${n.kind}`}
          role={n.kind === 'error' ? 'alert' : 'status'}
          data-testid={`notice-${n.id}`}
        >
          <div className="vk-notice-main">
            {n.title && <strong>{n.title}</strong>}
            {n.text && <span>{n.text}</span>}
            {n.body && <div className="vk-notice-body">{n.body}</div>}
            {n.actions?.length ? (
              <div className="vk-notice-actions">
                {n.actions.map((a) => (
                  <button key={a.label} type="button" onClick={a.run}>
                    {a.label}
                  </button>
                ))}
              </div>
            ) : null}
          </div>
          {(n.dismiss || n.kind !== 'loading') && (
            <button
              type="button"
              className="vk-notice-close"
              aria-label={t('common.close')}
              onClick={() => (n.dismiss ? n.dismiss() : removeNotice(n.id))}
            >
              ✕
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
