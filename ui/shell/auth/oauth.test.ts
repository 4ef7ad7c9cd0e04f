import { describe, expect, it } from 'vitest';
import {
  announcedProviders,
  appleName,
  isAppleCancel,
  providerCredential,
  showsProviderButtons,
} from './oauth';

describe('announcedProviders', () => {
  const origin = 'https://vesklar.example';
  it.each([
    ['nothing configured', {}, []],
    ['not an object', null, []],
    ['empty client id', { google: { clientId: '' } }, []],
    ['client id of the wrong type', { google: { clientId: 42 } }, []],
    ['google only', { google: { clientId: 'g' } }, [{ name: 'google', clientId: 'g' }]],
    [
      'apple without a redirect address uses the page origin',
      { apple: { clientId: 'a' } },
      [{ name: 'apple', clientId: 'a', redirectURI: `${origin}/login` }],
    ],
    [
      'both, google first, apple with its own address',
      { apple: { clientId: 'a', redirectURI: 'https://x.example/cb' }, google: { clientId: 'g' } },
      [
        { name: 'google', clientId: 'g' },
        { name: 'apple', clientId: 'a', redirectURI: 'https://x.example/cb' },
      ],
    ],
    ['unknown providers are ignored', { github: { clientId: 'h' } }, []],
  ])('%s', (_what, answer, expected) => {
    expect(announcedProviders(answer, origin)).toEqual(expected);
  });
});

describe('provider buttons', () => {
  it('appear only in a plain browser', () => {
    expect(showsProviderButtons(false, false)).toBe(true);
    expect(showsProviderButtons(true, false)).toBe(false);
    expect(showsProviderButtons(false, true)).toBe(false);
  });

  it('send the Apple name only when Apple gave one', () => {
    expect(appleName({ name: { firstName: ' Laia ', lastName: 'Font' } })).toBe('Laia Font');
    expect(appleName({ name: { firstName: 'Laia' } })).toBe('Laia');
    expect(appleName({ name: { firstName: '', lastName: ' ' } })).toBeUndefined();
    expect(appleName(undefined)).toBeUndefined();
    expect(providerCredential('t', 'n', undefined)).toEqual({ idToken: 't', nonce: 'n' });
    expect(providerCredential('t', 'n', 'Laia Font')).toEqual({
      idToken: 't',
      nonce: 'n',
      name: 'Laia Font',
    });
  });

  it('treat closing Apple’s window as no error', () => {
    expect(isAppleCancel({ error: 'popup_closed_by_user' })).toBe(true);
    expect(isAppleCancel({ error: 'user_cancelled_authorize' })).toBe(true);
    expect(isAppleCancel({ error: 'invalid_request' })).toBe(false);
    expect(isAppleCancel(new Error('x'))).toBe(false);
  });
});
