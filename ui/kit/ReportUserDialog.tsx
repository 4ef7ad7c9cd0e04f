// Reporting another user to the administrators (a reason from the list and optional details), or
// blocking them. Every screen that shows other people offers it beside them.
import { useState } from 'react';
import { REPORT_REASONS, moderationApi, type ReportReason } from '../core/api/misc';
import { useT } from '../core/i18n';
import { Dialog } from './Dialog';
import { errorText } from './errorText';
import { useAction } from './useAction';

export function ReportUserDialog({
  userId,
  userName,
  collectionId,
  onClose,
}: {
  userId: string;
  userName: string;
  collectionId?: string;
  onClose: () => void;
}) {
  const t = useT();
  const [reason, setReason] = useState<ReportReason | ''>('');
  const [details, setDetails] = useState('');
  const [done, setDone] = useState<'sent' | 'blocked' | null>(null);
  const blocking = useAction();
  if (done)
    return (
      <Dialog
        title={t('moderation.reportTitle', { user: userName })}
        testId="report-dialog"
        onClose={onClose}
        dismiss="close"
      >
        <p data-testid="report-done">
          {t(done === 'sent' ? 'moderation.sent' : 'moderation.blocked', { user: userName })}
        </p>
      </Dialog>
    );
  return (
    <Dialog
      title={t('moderation.reportTitle', { user: userName })}
      testId="report-dialog"
      onClose={onClose}
      error={blocking.error}
      busy={blocking.busy}
      actions={
        <button
          type="button"
          disabled={blocking.busy}
          data-testid="report-block"
          onClick={() =>
            blocking.run(async () => {
              await moderationApi.block(userId);
              setDone('blocked');
            }, errorText)
          }
        >
          {t('moderation.block')}
        </button>
      }
      confirm={{
        label: t('moderation.send'),
        disabled: !reason,
        testId: 'report-send',
        action: async () => {
          if (!reason) return;
          await moderationApi.report({ userId, collectionId }, reason, details.trim() || undefined);
          setDone('sent');
        },
      }}
    >
      <label className="vk-field">
        <span>{t('moderation.reason')}</span>
        <select
          value={reason}
          onChange={(e) => setReason(e.target.value as ReportReason)}
          data-testid="report-reason"
        >
          <option value="" disabled>
            {t('moderation.chooseReason')}
          </option>
          {REPORT_REASONS.map((r) => (
            <option key={r} value={r}>
              {t(`moderation.reasons.${r}`)}
            </option>
          ))}
        </select>
      </label>
      <label className="vk-field">
        <span>{t('moderation.details')}</span>
        <textarea value={details} maxLength={2000} rows={4} onChange={(e) => setDetails(e.target.value)} />
      </label>
    </Dialog>
  );
}
