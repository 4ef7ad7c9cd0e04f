// Writing a notice: for one student (their page) or, without one, for all of the coach's students.
import { useState } from 'react';
import { noticesApi } from '../core/api/coaching';
import { useT } from '../core/i18n';
import { errorText } from '../kit/errorText';
import { useAction } from '../kit/useAction';
import { change } from './queries';

export function NoticeForm({ studentId, sendLabel }: { studentId: string | null; sendLabel: string }) {
  const t = useT();
  const [title, setTitle] = useState('');
  const [body, setBody] = useState('');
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
            await change(() => noticesApi.create({ title: title.trim(), body: body.trim(), studentId }));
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
          {sendLabel}
        </button>
      </form>
      {sent ? <p className="vk-muted">{t('coaching.notices.sent')}</p> : null}
      {act.error ? <p className="vk-error">{act.error}</p> : null}
    </>
  );
}
