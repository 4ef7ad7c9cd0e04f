import { describe, expect, it } from 'vitest';
import { LANGUAGE_CODES, translate } from '../core/i18n';
import type { EngineOption } from './host/uci';
import { limitOfKind, optionLabel, visibleOptions } from './settingsRules';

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

describe('option labels', () => {
  const english: [string, string][] = [
    ['Threads', 'Threads'],
    ['Hash', 'Transposition table (MB)'],
    ['MultiPV', 'Lines'],
    ['Skill Level', 'Skill level'],
    ['UCI_Elo', 'Simulated Elo'],
    ['UCI_LimitStrength', 'Limit strength'],
    ['UCI_ShowWDL', 'Win / draw / loss'],
    ['Move Overhead', 'Move overhead (ms)'],
    ['Ponder', "Think on the opponent's time"],
    ['UCI_Chess960', 'Chess 960'],
    ['Contempt', 'Contempt (Elo, for the chosen side)'],
    ['ContemptMode', 'Contempt side'],
  ];
  it.each(english)('%s reads "%s" in English', (name, label) => {
    expect(optionLabel(name, (path) => translate('en', path))).toBe(label);
  });

  it.each(LANGUAGE_CODES.filter((lang) => lang !== 'en'))(
    'every known option has its own words in %s',
    (lang) => {
      for (const [name, inEnglish] of english) {
        const label = optionLabel(name, (path) => translate(lang, path));
        expect(label, name).not.toBe(inEnglish);
        expect(label, name).not.toMatch(/^engines\./);
      }
    },
  );

  it.each(['Slow Mover', 'SyzygyProbeDepth', 'nodestime'])(
    'an option without a text keeps its name: %s',
    (name) => {
      for (const lang of LANGUAGE_CODES)
        expect(optionLabel(name, (path) => translate(lang, path))).toBe(name);
    },
  );
});
