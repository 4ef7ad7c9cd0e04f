import { useState } from 'react';
import { Link, useNavigate, useSearchParams } from 'react-router-dom';
import { authApi } from '../../core/api/auth';
import { ApiError } from '../../core/apiError';
import { useAuth } from '../../core/AuthProvider';
import { currentLanguage, hasText, useT } from '../../core/i18n';
import { errorText } from '../../kit/errorText';
import { AuthCard, AuthForm } from './AuthCard';
import { safeNext, withNext } from './nextPath';
import { OAuthButtons } from './OAuthButtons';

import { registerProblems, type RegisterField as Field } from './registerRules';

// An error code names the field it belongs to (invalid_email → email).
export function fieldOf(code: string | undefined): Field {
  if (!code) return 'general';
  for (const f of ['name', 'email', 'password'] as const) if (code.includes(f)) return f;
  return 'general';
}

export function RegisterPage() {
  const t = useT();
  const { login, loginWithProvider } = useAuth();
  const navigate = useNavigate();
  // Signing up from a page that asked for it (a coach's invitation) goes back there.
  const next = useSearchParams()[0].get('next');
  const [form, setForm] = useState({ name: '', email: '', password: '', website: '' });
  const [accepted, setAccepted] = useState(false);
  const [errors, setErrors] = useState<Partial<Record<Field, string>>>({});
  const [busy, setBusy] = useState(false);
  const set = (k: keyof typeof form) => (e: React.ChangeEvent<HTMLInputElement>) =>
    setForm({ ...form, [k]: e.target.value });

  const submit = async () => {
    const name = form.name.trim();
    const problems = registerProblems({ ...form, accepted });
    if (Object.keys(problems).length)
      return setErrors(
        Object.fromEntries(Object.entries(problems).map(([field, key]) => [field, t(key)])) as typeof errors,
      );
    setBusy(true);
    setErrors({});
    try {
      await authApi.register({ ...form, name, email: form.email.trim(), lang: currentLanguage() });
      await login(form.email, form.password);
      navigate(next ? safeNext(next) : '/onboarding', { replace: true });
    } catch (failure) {
      if (failure instanceof ApiError && failure.code && hasText(`register.errors.${failure.code}`))
        setErrors({ [fieldOf(failure.code)]: t(`register.errors.${failure.code}`) });
      else
        setErrors({
          general:
            failure instanceof ApiError && failure.message ? failure.message : t('login.connectionError'),
        });
    } finally {
      setBusy(false);
    }
  };

  const fieldError = (f: Field) =>
    errors[f] ? (
      <span className="vk-error" role="alert" data-testid={`error-${f}`}>
        {errors[f]}
      </span>
    ) : null;

  return (
    <AuthCard title={t('register.title')}>
      <OAuthButtons
        onError={(text) => setErrors(text ? { general: text } : {})}
        onCredential={async (provider, credential) => {
          try {
            await loginWithProvider(provider, credential);
            navigate(safeNext(next), { replace: true });
          } catch (failure) {
            setErrors({ general: errorText(failure, 'login.errors') });
          }
        }}
      />
      <AuthForm
        onSubmit={() => void submit()}
        submitLabel={t('register.submit')}
        submitDisabled={busy}
        noValidate
      >
        <label>
          {t('register.name')}
          <input name="name" autoComplete="name" value={form.name} onChange={set('name')} />
          {fieldError('name')}
        </label>
        <label>
          {t('register.email')}
          <input name="email" type="email" autoComplete="email" value={form.email} onChange={set('email')} />
          {fieldError('email')}
        </label>
        <label>
          {t('register.password')}
          <input
            name="password"
            type="password"
            autoComplete="new-password"
            value={form.password}
            onChange={set('password')}
          />
          {fieldError('password')}
        </label>
        {/* Left empty by people; filled by form robots. */}
        <input
          name="website"
          className="vk-trap"
          tabIndex={-1}
          autoComplete="off"
          aria-hidden="true"
          value={form.website}
          onChange={set('website')}
        />
        <label className="vk-check">
          <input
            type="checkbox"
            name="accept"
            checked={accepted}
            onChange={(e) => setAccepted(e.target.checked)}
          />
          <span>
            {t('register.acceptBefore')}
            <Link to="/privacy" target="_blank" rel="noopener" data-testid="privacy-link">
              {t('register.privacyPolicy')}
            </Link>
            {t('register.acceptAfter')}
          </span>
        </label>
        {fieldError('general')}
      </AuthForm>
      <p className="vk-links">
        <Link to={withNext('/login', next)}>{t('register.haveAccount')}</Link>
      </p>
    </AuthCard>
  );
}
