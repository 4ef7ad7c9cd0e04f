import { beforeAll, describe, expect, it } from 'vitest';
import { startFen } from './index';
import { loadChessCoreForTests } from './testing';

describe('chess core (WebAssembly)', () => {
  beforeAll(loadChessCoreForTests);

  it('answers the standard starting position', () => {
    expect(startFen()).toBe('rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1');
  });
});
