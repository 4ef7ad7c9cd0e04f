import type { ReactNode } from 'react';
import { Link } from 'react-router-dom';
import { useT } from '../../core/i18n';
import { usePageTitle } from '../../kit/pageTitle';
import { LanguagePicker } from './LanguagePicker';

// The frame of the sign-in, sign-up and recovery pages. The sign-in page is the application's front
// door: the window keeps the plain product name there.
export function AuthCard({
  title,
  children,
  picker = true,
  titled = true,
}: {
  title: string;
  children: ReactNode;
  picker?: boolean;
  titled?: boolean;
}) {
  usePageTitle(titled ? title : null);
  return (
    <section className="vk-auth">
      <div className="vk-card">
        {picker && <LanguagePicker />}
        <h1>{title}</h1>
        {children}
      </div>
    </section>
  );
}

// A form of these pages: its fields, then the button that sends it.
export function AuthForm({
  onSubmit,
  submitLabel,
  submitDisabled,
  noValidate,
  children,
}: {
  onSubmit: () => void;
  submitLabel: string;
  submitDisabled: boolean;
  noValidate?: boolean;
  children: ReactNode;
}) {
  return (
    <form
      className="vk-form"
      noValidate={noValidate}
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      {children}
      <button type="submit" className="vk-primary" disabled={submitDisabled}>
        {submitLabel}
      </button>
    </form>
  );
}

// The account name (or e-mail) that signing in and recovering a password ask for.
export function LoginField({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  const t = useT();
  return (
    <label>
      {t('login.user')}
      <input name="login" autoComplete="username" value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

export function FormError({ text, testId }: { text: string; testId?: string }) {
  return text ? (
    <p className="vk-error" role="alert" data-testid={testId}>
      {text}
    </p>
  ) : null;
}

export function BackToLogin() {
  const t = useT();
  return (
    <p className="vk-links">
      <Link to="/login">{t('recover.backToLogin')}</Link>
    </p>
  );
}
