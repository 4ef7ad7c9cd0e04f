import { describe, expect, it } from 'vitest';
import type { EngineOption } from './host/uci';
import { limitOfKind, visibleOptions } from './settingsRules';

const announced: EngineOption[] = [
  { name: 'SyzygyPath', type: 'string' },
  { name: 'Skill Level', type: 'spin' },
  { name: 'EvalFile', type: 'string' },
  { name: 'MultiPV', type: 'spin' },
  { name: 'Clear Hash', type: 'button' },
  { name: 'Ponder', type: 'check' },
  { name: 'Hash', type: 'spin' },
  { name: 'Threads', type: 'spin' },
  { name: 'Debug Log File', type: 'string' },
  { name: 'Contempt', type: 'spin' },
];

describe('options shown in the settings', () => {
  it('drops buttons and file options, puts the usual ones first and the rest alphabetically', () => {
    expect(visibleOptions(announced, 'wasm').map((o) => o.name)).toEqual([
      'Threads',
      'Hash',
      'MultiPV',
      'Skill Level',
      'Contempt',
      'Ponder',
    ]);
  });
  it('hides the hardware options of server engines', () => {
    expect(visibleOptions(announced, 'server').map((o) => o.name)).toEqual([
      'MultiPV',
      'Skill Level',
      'Contempt',
      'Ponder',
    ]);
  });
});

describe('search limit kinds', () => {
  it.each([
    ['depth', { kind: 'depth', value: 22 }],
    ['movetime', { kind: 'movetime', value: 3000 }],
    ['nodes', { kind: 'nodes', value: 5000000 }],
    ['infinite', { kind: 'infinite' }],
  ] as const)('%s', (kind, limit) => expect(limitOfKind(kind)).toEqual(limit));
});
