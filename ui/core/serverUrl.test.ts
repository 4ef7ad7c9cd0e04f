import { describe, expect, it } from 'vitest';
import { normaliseServerUrl } from './serverUrl';

describe('server address rule', () => {
  it.each([
    ['  localhost:3000/ ', 'http://localhost:3000'],
    ['127.0.0.1', 'http://127.0.0.1'],
    ['[::1]:8080', 'http://[::1]:8080'],
    ['192.168.1.20:3199//', 'http://192.168.1.20:3199'],
    ['club.local', 'http://club.local'],
    ['club.local:4000', 'http://club.local:4000'],
    ['vesklar.example.org', 'https://vesklar.example.org'],
    ['HTTP://Example.com/', 'HTTP://Example.com'],
    ['https://x.org/base/', 'https://x.org/base'],
    ['   ', ''],
  ])('%j → %j', (typed, expected) => {
    expect(normaliseServerUrl(typed)).toBe(expected);
  });
});
