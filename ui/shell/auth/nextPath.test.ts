import { describe, expect, it } from 'vitest';
import { safeNext, withNext } from './nextPath';

describe('where signing in goes next', () => {
  it.each([
    [null, '/'],
    ['/shared/Ab_9-x', '/shared/Ab_9-x'],
    ['/join/K7PMQXD3', '/join/K7PMQXD3'],
    ['/desktop-login?s=' + 'a'.repeat(64), '/desktop-login?s=' + 'a'.repeat(64)],
    ['/join/k7pmqxd3', '/'],
    ['/join/K7PMQXD31', '/'],
    ['/join/K7PM-QXD3', '/'],
    ['/join/K7PMQXD3/../admin', '/'],
    ['//evil.example/join/K7PMQXD3', '/'],
    ['https://evil.example/', '/'],
    ['/admin', '/'],
    ['/shared/x?next=/admin', '/'],
  ])('%s goes to %s', (next, expected) => {
    expect(safeNext(next)).toBe(expected);
  });

  it('passes a safe next page on to the other form, and nothing else', () => {
    expect(withNext('/register', '/join/K7PMQXD3')).toBe('/register?next=%2Fjoin%2FK7PMQXD3');
    expect(withNext('/login', '/admin')).toBe('/login');
    expect(withNext('/login', null)).toBe('/login');
  });
});
