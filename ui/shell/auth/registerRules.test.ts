import { describe, expect, it } from 'vitest';
import { emailProblem, registerProblems } from './registerRules';

describe('e-mail addresses', () => {
  it.each([
    ['ana@example.com', null],
    ['  ana.p+chess@mail.example.org ', null],
    ['ana@example', 'register.errors.email_domain'],
    ['ana@example.', 'register.errors.email_domain'],
    ['ana@.com', 'register.errors.email_domain'],
    ['ana@@example.com', 'register.errors.email_domain'],
    ['ana @example.com', 'register.errors.email_domain'],
    ['ana.example.com', 'register.errors.invalid_email'],
    ['   ', 'register.errors.missing_email'],
  ])('%j → %s', (email, problem) => {
    expect(emailProblem(email)).toBe(problem);
  });
});

describe('the sign-up form', () => {
  const good = { name: 'Ana Pérez', email: 'ana@example.com', password: 'long enough', accepted: true };

  it('has no problem when every field is right', () => {
    expect(registerProblems(good)).toEqual({});
  });

  it('names every wrong field at once', () => {
    expect(
      registerProblems({ name: ' A ', email: 'ana@example', password: 'short', accepted: false }),
    ).toEqual({
      name: 'register.errors.invalid_name',
      email: 'register.errors.email_domain',
      password: 'register.errors.weak_password',
      general: 'register.errors.accept',
    });
  });

  it.each([
    [{ name: 'x'.repeat(81) }, 'name'],
    [{ password: '1234567' }, 'password'],
    [{ accepted: false }, 'general'],
  ])('%j is refused on %s alone', (change, field) => {
    expect(Object.keys(registerProblems({ ...good, ...change }))).toEqual([field]);
  });
});
