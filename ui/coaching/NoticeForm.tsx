// Writing a notice: for one student (their page) or, without one, for all of the coach's students; or
// changing one already sent (its readers see the new text, and it does not count as new again).
import { useState } from 'react';
import { noticesApi } from '../core/api/coaching';
import { useT } from '../core/i18n';
import { errorText } from '../kit/errorText';
import { useAction } from '../kit/useAction';
import { change, type Notice } from './queries';

type Props =
  | { studentId: string | null; sendLabel: string; notice?: undefined; onDone?: undefined }
  | { notice: Notice; onDone: () => void; studentId?: undefined; sendLabel?: undefined };

export function NoticeForm({ studentId, sendLabel, notice, onDone }: Props) {
  const t = useT();
  const [title, setTitle] = useState(notice?.title ?? '');
  const [body, setBody] = useState(notice?.body ?? '');
  const [sent, setSent] = useState(false);
  const act = useAction();
  return (
    <>
      <form
        className="vk-coach-form"
        onSubmit={(e) => {
          e.preventDefault();
          setSent(false);
          void act.run(async () => {
            const fields = { title: title.trim(), body: body.trim() };
            if (notice) {
              await change(() => noticesApi.update(notice.id, fields));
              return onDone();
            }
            await change(() => noticesApi.create({ ...fields, studentId }));
            setTitle('');
            setBody('');
            setSent(true);
          }, errorText);
        }}
      >
        <input
          value={title}
          maxLength={200}
          placeholder={t('coaching.notices.heading')}
          aria-label={t('coaching.notices.heading')}
          data-testid="notice-title"
          onChange={(e) => setTitle(e.target.value)}
        />
        <textarea
          value={body}
          maxLength={4000}
          placeholder={t('coaching.notices.body')}
          aria-label={t('coaching.notices.body')}
          onChange={(e) => setBody(e.target.value)}
        />
        <button type="submit" disabled={act.busy || !title.trim()} data-testid="notice-send">
          {notice ? t('coaching.save') : sendLabel}
        </button>
        {notice ? (
          <button type="button" onClick={onDone}>
            {t('common.cancel')}
          </button>
        ) : null}
      </form>
      {sent ? <p className="vk-muted">{t('coaching.notices.sent')}</p> : null}
      {act.error ? <p className="vk-error">{act.error}</p> : null}
    </>
  );
}
