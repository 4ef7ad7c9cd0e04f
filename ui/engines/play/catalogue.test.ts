import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { START_FEN } from '../../core/chess';
import { loadChessCoreForTests } from '../../core/chess/testing';
import {
  buildPracticePositions,
  findPracticePosition,
  movesFen,
  piecesFen,
  practicePositions,
  practiceThemes,
  themeTexts,
  type ThemeDefinition,
} from './catalogue';

describe('practice catalogue', () => {
  beforeAll(loadChessCoreForTests);
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['kq_k-1', { fen: '8/8/8/4k3/8/8/8/3QK3 w - - 0 1', side: 'w', goal: 'win', level: 1, n: 1 }],
    // The user defends with Black while White is to move: the engine moves first.
    ['kp_draw-1', { fen: '8/4k3/8/4K3/4P3/8/8/8 w - - 0 1', side: 'b', goal: 'draw', level: 2 }],
    // Overrides of a theme that is `win` at level 2.
    ['square-2', { fen: '7K/8/k1P5/7p/8/8/8/8 w - - 0 1', goal: 'draw', level: 4, side: 'w' }],
    ['full_game-1', { fen: START_FEN, side: 'w', goal: 'play', category: 'game' }],
    ['iqp-1', { side: 'w', goal: 'play', level: 3, category: 'middlegame', theme: 'iqp' }],
  ])('builds %s', (id, expected) => {
    expect(findPracticePosition(id)).toMatchObject({ id, ...expected });
  });

  it('lists the themes in catalogue order with their counts, and builds the positions once', () => {
    const themes = practiceThemes();
    expect(themes[0]).toEqual({ id: 'full_game', category: 'game', level: 1, goal: 'play', count: 1 });
    expect(themes.find((t) => t.id === 'kq_k')?.count).toBe(2);
    expect(themes.reduce((sum, t) => sum + t.count, 0)).toBe(practicePositions().length);
    expect(practicePositions()).toBe(practicePositions());
    expect(findPracticePosition('kq_k-9')).toBeUndefined();
    expect(findPracticePosition('nonsense')).toBeUndefined();
  });

  it('refuses to build before the chess core is loaded, and builds every position once it is', async () => {
    vi.resetModules();
    const fresh = await import('./catalogue');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => fresh.practicePositions()).toThrow('the chess core is not loaded yet');
    await (await import('../../core/chess/testing')).loadChessCoreForTests();
    expect(fresh.practicePositions()).toEqual(practicePositions());
    expect(errors).not.toHaveBeenCalled();
  });

  it('writes piece lists as FENs with the turn and no castling or en passant', () => {
    expect(piecesFen('Kh1 Bd4', 'Kf3 Re2')).toBe('8/8/8/8/3B4/5k2/4r3/7K w - - 0 1');
    expect(piecesFen('Ka1 Pb2', 'Kh8 Pg7', 'b')).toBe('7k/6p1/8/8/8/8/1P6/K7 b - - 0 1');
  });

  it.each([
    ['Ke1 Qd9', 'Ke8', 'peça mal escrita: Qd9'],
    ['Ke1 qd1', 'Ke8', 'peça mal escrita: qd1'],
    ['Ke1 Xd1', 'Ke8', 'peça mal escrita: Xd1'],
    ['Ke1', 'Ke8 Pe', 'peça mal escrita: Pe'],
    ['Ke1 Qd1', 'Kd1', 'casella repetida: Kd1'],
    ['Ke1 Re1', 'Ke8', 'casella repetida: Re1'],
  ])('refuses %s against %s', (white, black, message) => {
    expect(() => piecesFen(white, black)).toThrow(message);
  });

  it('plays move lists from the start as the rules give the FEN', () => {
    expect(movesFen('')).toBe(START_FEN);
    expect(movesFen('e4 c5 Nf3 d6 Bb5+ Bd7 O-O')).toBe(
      'rn1qkbnr/pp1bpppp/3p4/1Bp5/4P3/5N2/PPPP1PPP/RNBQ1RK1 b kq - 3 4',
    );
  });

  it('leaves out a definition that fails to build, with a console error, and keeps the numbering', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const theme: ThemeDefinition = {
      id: 'fixture',
      category: 'mates',
      level: 2,
      goal: 'win',
      positions: [
        { w: 'Ke1 Qd1', b: 'Ke8 Pe8' },
        { moves: 'e4 e5 Ke3' },
        { w: 'Qd1', b: 'Ke8' },
        { w: 'Ke1 Ra1', b: 'Ke8', turn: 'b', side: 'w', level: 3 },
        { w: 'Ke1 Ra1', b: 'Ke8', turn: 'x' as 'w' },
        { moves: 'e4', side: 'white' as 'w' },
        { w: 'Ke1 Ra1', b: 'Ke8', level: 6 },
        { w: 'Ke1 Ra1', b: 'Ke8', goal: 'mate' as 'win' },
      ],
    };
    const built = buildPracticePositions([theme]);
    expect(built).toEqual([
      {
        id: 'fixture-4',
        theme: 'fixture',
        category: 'mates',
        level: 3,
        goal: 'win',
        fen: '4k3/8/8/8/8/8/8/R3K3 b - - 0 1',
        side: 'w',
        n: 4,
      },
    ]);
    expect(errors.mock.calls.map((call) => call.join(' '))).toEqual([
      'practice position fixture-1: casella repetida: Pe8',
      'practice position fixture-2: Invalid move: Ke3',
      'practice position fixture-3: Invalid FEN: missing white king',
      'practice position fixture-5: torn mal escrit: x',
      'practice position fixture-6: costat mal escrit: white',
      'practice position fixture-7: nivell mal escrit: 6',
      'practice position fixture-8: objectiu mal escrit: mate',
    ]);
  });

  const texts = {
    kq_k: {
      ca: { title: 'Mat de dama', hint: 'Tanca el rei.' },
      pt: { title: 'Mate de dama', hint: 'Feche o rei.' },
      en: { title: 'Queen and king mate', hint: 'Box the king in.' },
    },
  };
  it.each([
    ['pt-BR', 'kq_k', 'Mate de dama', 'Feche o rei.'],
    ['en', 'kq_k', 'Queen and king mate', 'Box the king in.'],
    ['fr', 'kq_k', 'Mat de dama', 'Tanca el rei.'],
    ['', 'kq_k', 'Mat de dama', 'Tanca el rei.'],
    ['ru', 'kq_k', 'kq_k', ''],
    ['en', 'kr_k', 'kr_k', ''],
  ])('gives the %s texts of %s', (language, key, title, hint) => {
    expect(themeTexts(key, language, texts)).toEqual({ title, hint });
  });

  it('reads the shipped texts', () => {
    expect(themeTexts('kp_draw', 'en-GB').title).toBe('King and pawn vs king: draw');
    expect(themeTexts('kp_draw', 'fr')).toEqual(themeTexts('kp_draw', 'ca'));
    expect(themeTexts('kp_draw', 'ca').title).not.toBe(themeTexts('kp_draw', 'en').title);
  });
});
