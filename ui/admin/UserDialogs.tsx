// The dialogs of the account list: a new account, a password, and deletion once the name is typed.
import { useState } from 'react';
import { usersApi, type AdminUser } from '../core/api/misc';
import { currentLanguage, useT } from '../core/i18n';
import { Dialog } from '../kit/Dialog';
import { errorText } from '../kit/errorText';
import { useAction } from '../kit/useAction';

export function NewUserDialog({
  onClose,
  onDone,
}: {
  onClose: () => void;
  onDone: (notice: string) => void;
}) {
  const t = useT();
  const [email, setEmail] = useState('');
  const [name, setName] = useState('');
  return (
    <Dialog
      title={t('admin.users.new')}
      testId="admin-new-user-dialog"
      onClose={onClose}
      confirm={{
        label: t('admin.users.create'),
        disabled: !email.trim() || !name.trim(),
        action: async () => {
          const made = await usersApi.create({
            email: email.trim(),
            name: name.trim(),
            lang: currentLanguage(),
          });
          onDone(t(made.mail ? 'admin.users.createdMail' : 'admin.users.createdNoMail'));
        },
      }}
    >
      <label className="vk-field">
        <span>{t('admin.users.email')}</span>
        <input type="email" value={email} onChange={(e) => setEmail(e.target.value)} />
      </label>
      <label className="vk-field">
        <span>{t('admin.users.name')}</span>
        <input value={name} onChange={(e) => setName(e.target.value)} />
      </label>
    </Dialog>
  );
}

export function PasswordDialog({
  user,
  self,
  onClose,
  onDone,
}: {
  user: AdminUser;
  self: boolean;
  onClose: () => void;
  onDone: (notice: string) => void;
}) {
  const t = useT();
  const [password, setPassword] = useState('');
  const [current, setCurrent] = useState('');
  const link = useAction();
  return (
    <Dialog
      title={t('admin.users.passwordTitle', { user: user.username })}
      testId="admin-password-dialog"
      onClose={onClose}
      error={link.error}
      busy={link.busy}
      actions={
        <button
          type="button"
          disabled={link.busy}
          onClick={() =>
            link.run(async () => {
              const sent = await usersApi.resetPassword(user.id);
              onDone(t(sent.mail ? 'admin.users.linkSent' : 'admin.users.noMail'));
            }, errorText)
          }
        >
          {t('admin.users.sendLink')}
        </button>
      }
      confirm={{
        label: t('admin.users.setPassword'),
        disabled: password.length < 8 || (self && !current),
        action: async () => {
          await usersApi.changePassword(user.id, password, self ? current : undefined);
          onDone(t('admin.users.passwordSet'));
        },
      }}
    >
      <p className="vk-hint">{t('admin.users.passwordHint')}</p>
      {self ? (
        <label className="vk-field">
          <span>{t('session.password')}</span>
          <input
            type="password"
            autoComplete="current-password"
            value={current}
            onChange={(e) => setCurrent(e.target.value)}
          />
        </label>
      ) : null}
      <label className="vk-field">
        <span>{t('admin.users.newPassword')}</span>
        <input
          type="password"
          autoComplete="new-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
    </Dialog>
  );
}

export function DeleteUserDialog({
  user,
  onClose,
  onDone,
}: {
  user: AdminUser;
  onClose: () => void;
  onDone: () => void;
}) {
  const t = useT();
  const [typed, setTyped] = useState('');
  return (
    <Dialog
      title={t('admin.users.deleteTitle', { user: user.username })}
      testId="admin-delete-dialog"
      onClose={onClose}
      confirm={{
        label: t('admin.users.delete'),
        danger: true,
        disabled: typed.trim() !== user.username,
        action: async () => {
          await usersApi.delete(user.id);
          onDone();
        },
      }}
    >
      <p>{t('admin.users.deleteText', { user: user.username })}</p>
      <input
        value={typed}
        aria-label={t('admin.users.typeName')}
        placeholder={user.username}
        onChange={(e) => setTyped(e.target.value)}
      />
    </Dialog>
  );
}
