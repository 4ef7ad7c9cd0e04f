// The shipped practice data, built through the chess core: every definition builds, every position can
// be played and is not already decided.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import catalogueData from '../../../data/practice/positions.json';
import { Chess, validateFen } from '../../core/chess';
import { loadChessCoreForTests } from '../../core/chess/testing';
import { findPracticePosition, practicePositions, practiceThemes, type ThemeDefinition } from './catalogue';

const THEME_KEYS: Record<string, string[]> = {
  game: ['full_game'],
  mates: ['kq_k', 'kr_k', 'k2r_k', 'k2b_k', 'kbn_k', 'kq_kr', 'kq_kn', 'kq_kb', 'kr_kb', 'kr_kn'],
  pawns: [
    'kp_win',
    'kp_draw',
    'kp_rook',
    'square',
    'outside',
    'protected',
    'breakthrough',
    'zugzwang',
    'majority',
    'king_activity',
    'kpp_kp',
    'spare_tempi',
    'pawn_race',
  ],
  rooks: [
    'lucena',
    'philidor',
    'vancura',
    'r_vs_p',
    'r_behind',
    'cutoff',
    'r_2p',
    'r_extra',
    'r_2v1',
    'r_3v2',
    'r_4v3',
    'r_outside',
    'r_seventh',
    'r_active',
  ],
  minor: [
    'wrong_bishop',
    'n_vs_p',
    'b_vs_n',
    'opp_bishops',
    'n_extra',
    'ocb_attack',
    'bp_k',
    'np_k',
    'n_vs_bad_b',
    'r_vs_minor',
    'same_bishops',
  ],
  queens: ['q_vs_p', 'q_vs_p_draw', 'q_extra', 'q_vs_rp', 'q_perpetual'],
  middlegame: [
    'iqp',
    'vs_iqp',
    'carlsbad',
    'kid',
    'maroczy',
    'hedgehog',
    'french_chain',
    'opposite_castling',
    'stonewall',
    'benoni',
    'london',
    'hanging',
    'ruy_closed',
    'caro_advance',
    'grunfeld_center',
    'catalan',
    'nimzo_doubled',
    'sveshnikov',
    'berlin',
    'scheveningen',
    'meran',
    'leningrad',
    'pirc_austrian',
    'benko',
    'colle',
    'kia',
    'reversed_sicilian',
  ],
};
const DRAW_THEMES = new Set([
  'kr_kb',
  'kr_kn',
  'kp_draw',
  'kp_rook',
  'philidor',
  'vancura',
  'r_3v2',
  'r_4v3',
  'r_active',
  'wrong_bishop',
  'n_vs_p',
  'opp_bishops',
  'q_vs_p_draw',
  'q_vs_rp',
  'q_perpetual',
]);

const defaultGoal = (category: string, key: string) =>
  category === 'game' || category === 'middlegame' ? 'play' : DRAW_THEMES.has(key) ? 'draw' : 'win';

describe('practice catalogue data', () => {
  beforeAll(loadChessCoreForTests);

  it('builds every definition: 81 themes in the listed order, 305 positions', () => {
    const errors = vi.spyOn(console, 'error');
    const positions = practicePositions();
    expect(errors).not.toHaveBeenCalled();
    expect(positions).toHaveLength(305);
    const themes = practiceThemes();
    expect(themes.map((t) => [t.category, t.id])).toEqual(
      Object.entries(THEME_KEYS).flatMap(([category, keys]) => keys.map((key) => [category, key])),
    );
    for (const theme of themes) {
      expect(theme.goal, theme.id).toBe(defaultGoal(theme.category, theme.id));
      expect(theme.level, theme.id).toBeGreaterThanOrEqual(1);
      expect(theme.level, theme.id).toBeLessThanOrEqual(5);
      expect(theme.count, theme.id).toBeGreaterThanOrEqual(theme.id === 'full_game' ? 1 : 2);
      expect(theme.count, theme.id).toBeLessThanOrEqual(6);
    }
    expect(new Set(positions.map((p) => p.id)).size).toBe(305);
  });

  it('writes middlegame structures as move lists and everything else by its pieces', () => {
    for (const theme of (catalogueData as { themes: ThemeDefinition[] }).themes)
      for (const definition of theme.positions) {
        const asMoves = theme.category === 'middlegame' || theme.category === 'game';
        expect('moves' in definition, theme.id).toBe(asMoves);
        // A goal override only means something for piece lists.
        if (asMoves) expect('goal' in definition, theme.id).toBe(false);
      }
  });

  it.each([
    [
      'full_game-1',
      { level: 1, goal: 'play', side: 'w', fen: 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1' },
    ],
    ['kq_k-1', { level: 1, goal: 'win', side: 'w', fen: '8/8/8/4k3/8/8/8/3QK3 w - - 0 1' }],
    ['kq_k-2', { fen: '8/8/8/8/3k4/8/8/1K5Q w - - 0 1' }],
    ['kbn_k-1', { level: 4, goal: 'win', fen: '8/8/8/4k3/8/8/8/1N2KB2 w - - 0 1' }],
    ['kbn_k-6', { category: 'mates' }],
    ['kr_kb-1', { level: 4, goal: 'draw', side: 'w', fen: '8/8/8/8/3B4/5k2/4r3/7K w - - 0 1' }],
    ['kp_draw-1', { level: 2, goal: 'draw', side: 'b', fen: '8/4k3/8/4K3/4P3/8/8/8 w - - 0 1' }],
    ['square-1', { level: 2, goal: 'win' }],
    ['square-2', { level: 4, goal: 'draw', fen: '7K/8/k1P5/7p/8/8/8/8 w - - 0 1' }],
    ['square-3', { level: 4, goal: 'draw' }],
    ['square-4', { level: 2, goal: 'win' }],
    [
      'iqp-1',
      {
        level: 3,
        goal: 'play',
        side: 'w',
        fen: 'r1bq1rk1/pp2bppp/2n1p3/3n4/3P4/2NB1N2/PP3PPP/R1BQ1RK1 w - - 4 10',
      },
    ],
    ['iqp-2', { category: 'middlegame' }],
  ])('has %s as listed', (id, expected) => {
    expect(findPracticePosition(id)).toMatchObject(expected);
  });

  it('has five kp_draw positions, each with White to move and the user defending with Black', () => {
    const positions = practicePositions().filter((p) => p.theme === 'kp_draw');
    expect(positions.map((p) => [p.fen.split(' ')[1], p.side])).toEqual(Array(5).fill(['w', 'b']));
  });

  it('gives only legal positions with moves to play, the side not to move out of check, none dead', () => {
    const faults: string[] = [];
    for (const position of practicePositions()) {
      const { ok, error } = validateFen(position.fen);
      if (!ok) {
        faults.push(`${position.id}: ${error}`);
        continue;
      }
      const game = new Chess(position.fen);
      const [placement, turn, ...rest] = position.fen.split(' ');
      const passed = new Chess(
        [placement, turn === 'w' ? 'b' : 'w', rest[0], '-', ...rest.slice(2)].join(' '),
      );
      if (passed.inCheck()) faults.push(`${position.id}: the side not to move is in check`);
      if (game.moves().length === 0) faults.push(`${position.id}: no move to play`);
      if (game.isGameOver()) faults.push(`${position.id}: the game is already over`);
      game.dispose();
      passed.dispose();
    }
    expect(faults).toEqual([]);
  });
});
