import { describe, expect, it } from 'vitest';
import { ApiError } from '../../core/apiError';
import { version } from '../../package.json';
import { isCoachMetadata, orderTiles, videoFailure, videoOffered, type VideoPlace } from './video';

describe('when the class video is offered', () => {
  const browser: VideoPlace = {
    classVideo: true,
    media: true,
    desktop: false,
    mobileVersion: null,
    appVersion: version,
  };
  it.each<[string, Partial<VideoPlace>, boolean]>([
    ['a browser with camera access', {}, true],
    ['a class without a video room', { classVideo: false }, false],
    ['no camera or peer connections', { media: false }, false],
    // The desktop build we ship must pass its own gate.
    ['this desktop build', { desktop: true }, true],
    ['an older desktop build', { desktop: true, appVersion: '0.0.9' }, false],
    ['a mobile shell at 1.0.7', { mobileVersion: '1.0.7' }, true],
    ['a mobile shell at 1.0.6', { mobileVersion: '1.0.6' }, false],
  ])('%s', (_, change, offered) => {
    expect(videoOffered({ ...browser, ...change })).toBe(offered);
  });
});

describe('the tiles', () => {
  it('puts the coach first, then this person, then the others by name', () => {
    const tiles = orderTiles([
      { identity: 'seat-3', name: 'Zoe', coach: false, local: false },
      { identity: 'seat-9', name: 'Marta', coach: false, local: true },
      { identity: 'seat-2', name: 'Anna', coach: false, local: false },
      { identity: 'coach', name: 'Clara', coach: true, local: false },
    ]);
    expect(tiles.map((t) => t.name)).toEqual(['Clara', 'Marta', 'Anna', 'Zoe']);
  });

  it.each([
    ['{"role":"coach"}', true],
    ['{"role":"student"}', false],
    ['not json', false],
    [undefined, false],
  ])('metadata %s names the coach: %s', (metadata, coach) => {
    expect(isCoachMetadata(metadata)).toBe(coach);
  });
});

describe('a failure to join', () => {
  const denied = Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' });
  it.each<[string, unknown, string]>([
    ['removed by the coach', new ApiError(403, 'seat_removed', 'seat_removed'), 'removed'],
    ['no video server', new ApiError(503, 'video_unavailable', 'video_unavailable'), 'unavailable'],
    ['any other refusal', new ApiError(500, 'boom'), 'failed'],
    ['the camera refused', denied, 'permission'],
    ['the room unreachable', new Error('could not establish signal connection'), 'failed'],
  ])('%s', (_, error, failure) => {
    expect(videoFailure(error)).toBe(failure);
  });
});
