import { describe, expect, it } from 'vitest';
import { PIECE_SETS } from '../core/prefs';
import { pieceImage } from './pieces';

const PIECES = ['w', 'b'].flatMap((c) => ['K', 'Q', 'R', 'B', 'N', 'P'].map((p) => `${c}${p}`));

describe('drawn piece sets', () => {
  it.each(PIECE_SETS.filter((s) => s !== 'standard'))('%s has an image for every piece', (set) => {
    const missing = PIECES.filter((p) => !pieceImage(set, p));
    expect(missing).toEqual([]);
    expect(pieceImage(set, 'wK')).toMatch(new RegExp(`/${set}/wK\\.svg$`));
  });

  it('has none for the widget set', () => {
    expect(pieceImage('standard', 'wK')).toBeNull();
  });
});
