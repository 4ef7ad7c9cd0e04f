// Inviting someone by e-mail or user name: the field, the button and the outcome. The field is
// cleared once the invitation went out; `invite` may answer a line to show (a role changed instead).
// Choices of the caller (the group page's role) come in as children, between the field and the button.
import { useState, type ReactNode } from 'react';
import { useT } from '../core/i18n';
import { errorText } from '../kit/errorText';
import { useAction } from '../kit/useAction';

export function InviteForm({
  invite,
  testId,
  children,
}: {
  invite: (who: string) => Promise<string | void>;
  testId: string;
  children?: ReactNode;
}) {
  const t = useT();
  const [who, setWho] = useState('');
  const [note, setNote] = useState('');
  const act = useAction();
  return (
    <>
      <form
        className="vk-row"
        onSubmit={(e) => {
          e.preventDefault();
          setNote('');
          void act.run(async () => {
            setNote((await invite(who.trim())) || '');
            setWho('');
          }, errorText);
        }}
      >
        <input
          value={who}
          placeholder={t('coaching.emailOrNick')}
          aria-label={t('coaching.emailOrNick')}
          data-testid={`${testId}-who`}
          onChange={(e) => setWho(e.target.value)}
        />
        {children}
        <button type="submit" disabled={act.busy || !who.trim()} data-testid={testId}>
          {t('coaching.invite')}
        </button>
      </form>
      {note ? <p className="vk-muted">{note}</p> : null}
      {act.error ? <p className="vk-error">{act.error}</p> : null}
    </>
  );
}
