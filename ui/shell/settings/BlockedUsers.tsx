// The people the user blocked (they cannot share anything with the user), each with Unblock. The list
// lives in the cloud; a desktop without a cloud session says so.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { moderationApi } from '../../core/api/misc';
import { useT } from '../../core/i18n';
import { queryKeys } from '../../core/queries';
import { errorText } from '../../kit/errorText';
import { useAction } from '../../kit/useAction';

export function BlockedUsers() {
  const t = useT();
  const client = useQueryClient();
  const blocked = useQuery({ queryKey: queryKeys.blockedUsers, queryFn: moderationApi.blocks, retry: false });
  const { busy, error, run } = useAction();
  const list = blocked.data ?? [];
  return (
    <div className="vk-panel" data-testid="blocked-users">
      <h2>{t('moderation.blockedTitle')}</h2>
      <p className="vk-hint">{t('moderation.blockedHint')}</p>
      {error || blocked.error ? <p className="vk-error">{error || errorText(blocked.error)}</p> : null}
      {blocked.data && !list.length ? <p className="vk-hint">{t('moderation.noneBlocked')}</p> : null}
      {list.map((b) => (
        <div key={b.userId} className="vk-row">
          <span>
            {b.displayName || b.username} <span className="vk-hint">@{b.username}</span>
          </span>
          <button
            type="button"
            disabled={busy}
            onClick={() =>
              run(async () => {
                client.setQueryData(queryKeys.blockedUsers, await moderationApi.unblock(b.userId));
              }, errorText)
            }
          >
            {t('moderation.unblock')}
          </button>
        </div>
      ))}
    </div>
  );
}
