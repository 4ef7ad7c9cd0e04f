import { describe, expect, it } from 'vitest';
import { computerBadge, providerBadge, providerCommands, shareErrorKey } from './engineProviderRules';

describe('providerBadge', () => {
  it.each([
    [null, 'notLinked'],
    [{ url: '', configured: true, connected: false, error: '' }, 'notLinked'],
    [{ url: 'https://a', configured: true, connected: false, error: 'x' }, 'connecting'],
    [{ url: 'https://a', configured: false, connected: false, error: '' }, 'noEngineShared'],
    [{ url: 'https://a', configured: true, connected: true, error: '' }, 'connected'],
    [{ url: 'https://a', configured: false, connected: true, error: '' }, 'connected'],
  ])('%j gives %s', (state, badge) => {
    expect(providerBadge(state)).toBe(badge);
  });
});

describe('computerBadge', () => {
  it.each([
    [true, 'connected'],
    [false, 'noComputer'],
    [undefined, 'noComputer'],
  ])('%s gives %s', (connected, badge) => {
    expect(computerBadge(connected)).toBe(badge);
  });
});

describe('providerCommands', () => {
  it('links to the server given, without its trailing slash', () => {
    const lines = providerCommands('https://cloud.example/', 'abc123', 'http://page');
    expect(lines[0]).toBe('vesklar-server engine-provider link --url https://cloud.example --token abc123');
    expect(lines[1]).toMatch(/engine-provider add \S+/);
    expect(lines[2]).toBe('vesklar-server engine-provider run');
  });
  it('falls back to the page origin when the server is empty', () => {
    expect(providerCommands('', 'c', 'http://page.example')[0]).toContain(
      '--url http://page.example --token c',
    );
  });
});

describe('shareErrorKey', () => {
  it.each([
    ['user_not_found', 'engines.settings.shareUserNotFound'],
    ['self', 'engines.settings.shareSelf'],
    ['engine_share_not_allowed', null],
    [undefined, null],
  ])('%s gives %s', (code, key) => {
    expect(shareErrorKey(code)).toBe(key);
  });
});
