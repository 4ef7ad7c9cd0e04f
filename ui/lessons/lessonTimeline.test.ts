import { describe, expect, it } from 'vitest';
import {
  boardShapes,
  drawAt,
  entryAt,
  pickGame,
  lessonTestRoute,
  lessonsRoute,
  recordMoment,
  resumeAt,
  type TimelineEntry,
} from './lessonTimeline';

const moment = (atMs: number, nodeId: string | null = null): TimelineEntry => ({
  atMs,
  gameId: '7',
  nodeId,
  arrows: [],
  squares: [],
});
const timeline = [moment(0, null), moment(5_000, 'a'), moment(5_000, 'b'), moment(12_000, 'c')];

describe('the moment shown at a time of the audio', () => {
  it.each([
    ['before the first moment', [moment(1_000, 'x')], 500, 'nothing'],
    ['the start', timeline, 0, null],
    ['between moments', timeline, 4_999, null],
    ['two at the same time: the later one', timeline, 5_000, 'b'],
    ['after the last', timeline, 99_000, 'c'],
    ['an empty timeline', [], 3_000, 'nothing'],
  ] as const)('%s', (_, entries, ms, shown) => {
    const entry = entryAt(entries, ms);
    if (shown === 'nothing') expect(entry).toBeNull();
    else expect(entry?.nodeId).toBe(shown);
  });
});

describe('where a user resumes', () => {
  it.each([
    ['never played', null, null, 0],
    ['a saved place', { position: 42_300, completed: false }, 300_000, 42_300],
    ['heard to the end', { position: 42_300, completed: true }, 300_000, 0],
    ['a place past the end (the audio was replaced)', { position: 400_000, completed: false }, 300_000, 0],
    ['the length still unknown', { position: 42_300, completed: false }, null, 42_300],
    ['a fraction or a negative place', { position: -5.5, completed: false }, 300_000, 0],
  ] as const)('%s', (_, progress, duration, expected) => {
    expect(resumeAt(progress, duration)).toBe(expected);
  });
});

describe('recording moments', () => {
  it('keeps the time order and replaces a moment at the same millisecond', () => {
    let recorded = recordMoment([], moment(8_000, 'late'));
    recorded = recordMoment(recorded, moment(2_000, 'early'));
    recorded = recordMoment(recorded, moment(5_000, 'middle'));
    recorded = recordMoment(recorded, moment(2_000, 'early again'));
    expect(recorded.map((e) => [e.atMs, e.nodeId])).toEqual([
      [2_000, 'early again'],
      [5_000, 'middle'],
      [8_000, 'late'],
    ]);
  });
});

describe('the drawings of a moment', () => {
  it('draws arrows with a destination and colours unknown brushes green', () => {
    const entry: TimelineEntry = {
      ...moment(0),
      arrows: [
        { orig: 'g1', dest: 'f3', brush: 'red' },
        { orig: 'e2', brush: 'blue' },
      ],
      squares: [{ orig: 'e5', brush: 'purple' }],
    };
    const shapes = boardShapes(entry);
    expect(shapes.arrows).toEqual([{ from: 'g1', to: 'f3', colour: '#882020' }]);
    expect(shapes.squares).toEqual([{ square: 'e5', colour: '#15781b', opacity: 0.5 }]);
    expect(boardShapes(null)).toEqual({ arrows: [], squares: [] });
  });
});

describe('the test after a lesson', () => {
  it.each([
    [['lesson', 'tactics'], '/training/tactics/12?test=1&from=next'],
    [['strategy', 'lesson'], '/training/strategy/12?test=1&from=next'],
    [['lesson'], '/training/endgames/12?test=1&from=next'],
  ])('%j', (uses, route) => {
    expect(lessonTestRoute(uses, '12')).toBe(route);
  });
});

describe("a collection's lessons", () => {
  it('carries the sync id when there is one', () => {
    expect(lessonsRoute('12', 'a-b')).toBe('/lessons?collection=12&sync=a-b');
    expect(lessonsRoute('12', null)).toBe('/lessons?collection=12');
  });
});

describe('drawing while recording', () => {
  const base = [moment(0, null), moment(4_000, 'e4')];
  it.each([
    [
      'an arrow at a later time: a new moment on the same move',
      base,
      9_000,
      { kind: 'arrow', orig: 'g1', dest: 'f3' },
      'green',
      [0, 4_000, 9_000],
      { nodeId: 'e4', arrows: [{ orig: 'g1', dest: 'f3', brush: 'green' }], squares: [] },
    ],
    [
      "a square at the moment's own time: that moment changes",
      base,
      4_000,
      { kind: 'square', orig: 'e5' },
      'red',
      [0, 4_000],
      { nodeId: 'e4', arrows: [], squares: [{ orig: 'e5', brush: 'red' }] },
    ],
    [
      'the same arrow in its colour again: taken away',
      [moment(0), { ...moment(4_000, 'e4'), arrows: [{ orig: 'g1', dest: 'f3', brush: 'green' }] }],
      6_000,
      { kind: 'arrow', orig: 'g1', dest: 'f3' },
      'green',
      [0, 4_000, 6_000],
      { nodeId: 'e4', arrows: [], squares: [] },
    ],
    [
      'the same square in another colour: recoloured',
      [moment(0), { ...moment(4_000, 'e4'), squares: [{ orig: 'd4', brush: 'green' }] }],
      4_000,
      { kind: 'square', orig: 'd4' },
      'blue',
      [0, 4_000],
      { nodeId: 'e4', arrows: [], squares: [{ orig: 'd4', brush: 'blue' }] },
    ],
  ] as const)('%s', (_, timeline, atMs, drawing, brush, times, last) => {
    const drawn = drawAt(timeline, atMs, drawing, brush);
    expect(drawn.map((e) => e.atMs)).toEqual(times);
    const changed = drawn.find((e) => e.atMs === atMs);
    expect(changed).toMatchObject(last);
    expect(timeline.find((e) => e.atMs === 4_000)?.nodeId).toBe('e4');
  });

  it('draws nothing before the timeline shows a game', () => {
    expect(drawAt([moment(5_000, 'x')], 1_000, { kind: 'square', orig: 'e4' }, 'green')).toEqual([
      moment(5_000, 'x'),
    ]);
  });

  it('a game picked shows from its start, without drawings', () => {
    const withArrow = [{ ...moment(0, 'e4'), arrows: [{ orig: 'a1', dest: 'a8', brush: 'red' }] }];
    expect(pickGame(withArrow, 3_000, '9')).toEqual([
      withArrow[0],
      { atMs: 3_000, gameId: '9', nodeId: null, arrows: [], squares: [] },
    ]);
  });
});
