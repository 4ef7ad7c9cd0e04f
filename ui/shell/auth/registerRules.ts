// What the sign-up form checks before it asks the server: every field's problem at once, as the
// catalogue key of its text.
export type RegisterField = 'name' | 'email' | 'password' | 'general';

// A mailbox at a domain with at least one dot (name@example is refused: no such address is reachable).
const EMAIL = /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/;

export function emailProblem(email: string): string | null {
  const value = email.trim();
  if (!value) return 'register.errors.missing_email';
  if (!value.includes('@')) return 'register.errors.invalid_email';
  return EMAIL.test(value) ? null : 'register.errors.email_domain';
}

export function registerProblems(form: {
  name: string;
  email: string;
  password: string;
  accepted: boolean;
}): Partial<Record<RegisterField, string>> {
  const problems: Partial<Record<RegisterField, string>> = {};
  const name = form.name.trim();
  if (name.length < 2 || name.length > 80) problems.name = 'register.errors.invalid_name';
  const email = emailProblem(form.email);
  if (email) problems.email = email;
  if (form.password.length < 8) problems.password = 'register.errors.weak_password';
  if (!form.accepted) problems.general = 'register.errors.accept';
  return problems;
}
