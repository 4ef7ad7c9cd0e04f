import { describe, expect, it } from 'vitest';
import { onlineImportRequest, type OnlineImportForm } from './onlineImport';

const form = (changes: Partial<OnlineImportForm> = {}): OnlineImportForm => ({
  username: ' magnus ',
  collectionId: '',
  newName: 'From Lichess',
  speeds: ['bullet', 'blitz', 'rapid', 'classical', 'correspondence'],
  since: '',
  until: '',
  max: '',
  ...changes,
});

describe('online import request', () => {
  it('sends every speed by leaving them out, and only the chosen ones otherwise', () => {
    expect(onlineImportRequest('lichess', form())).toEqual({
      request: { username: 'magnus', newCollection: 'From Lichess' },
    });
    expect(onlineImportRequest('lichess', form({ speeds: ['blitz', 'daily'], collectionId: '7' }))).toEqual({
      request: { username: 'magnus', collectionId: '7', speeds: ['blitz'] },
    });
    expect(
      onlineImportRequest('chesscom', form({ speeds: ['blitz', 'daily'], since: '2024-01-01', max: '50' })),
    ).toEqual({
      request: {
        username: 'magnus',
        newCollection: 'From Lichess',
        speeds: ['blitz', 'daily'],
        since: '2024-01-01',
        max: 50,
      },
    });
  });

  it.each<[Partial<OnlineImportForm>, string]>([
    [{ username: 'no spaces' }, 'online.usernameInvalid'],
    [{ username: '  ' }, 'online.usernameInvalid'],
    [{ newName: ' ' }, 'online.nameMissing'],
    [{ speeds: ['daily'] }, 'online.speedsMissing'],
    [{ since: '1/2/2024' }, 'online.dateInvalid'],
    [{ since: '2024-03-01', until: '2024-02-01' }, 'online.datesReversed'],
    [{ max: '0' }, 'online.maxInvalid'],
    [{ max: '2.5' }, 'online.maxInvalid'],
    [{ max: '100001' }, 'online.maxInvalid'],
  ])('refuses %j before sending', (changes, problem) => {
    expect(onlineImportRequest('lichess', form(changes))).toEqual({ problem });
  });
});
