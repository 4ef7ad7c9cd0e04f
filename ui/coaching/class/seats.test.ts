// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../core/apiError';
import { classApi } from '../../core/api';
import { forgetSeatsForTests, isKicked, obtainSeat, storedSeat, withSeat } from './seats';

const seat = (id: string, name = 'Ana') => ({ id, token: `t${id}`, name });

beforeEach(() => {
  localStorage.clear();
  forgetSeatsForTests();
});
afterEach(() => vi.restoreAllMocks());

describe('obtaining a seat', () => {
  it('asks a guest for a name, shares one request between callers and keeps the answer', async () => {
    const asked = vi.spyOn(classApi, 'seat').mockResolvedValue(seat('1'));
    expect(await obtainSeat('abcd2345')).toBeNull();
    expect(asked).not.toHaveBeenCalled();
    const [a, b] = await Promise.all([
      obtainSeat('abcd2345', { name: ' Ana ' }),
      obtainSeat('ABCD2345', { name: 'Ana' }),
    ]);
    expect(a).toEqual(seat('1'));
    expect(b).toBe(a);
    expect(asked).toHaveBeenCalledTimes(1);
    expect(asked).toHaveBeenCalledWith('ABCD2345', { name: 'Ana' });
    expect(JSON.parse(localStorage.getItem('vkClassSeat:ABCD2345') ?? 'null')).toEqual(seat('1'));
    expect(await obtainSeat('ABCD2345')).toEqual(seat('1'));
    expect(asked).toHaveBeenCalledTimes(1);
  });

  it('sends the stored seat first; 400 forgets it, 403 ends every later try', async () => {
    localStorage.setItem('vkClassSeat:ABCD2345', JSON.stringify(seat('7')));
    const asked = vi
      .spyOn(classApi, 'seat')
      .mockRejectedValueOnce(new ApiError(400, 'unknown', 'seat_unknown'));
    expect(await obtainSeat('ABCD2345')).toBeNull();
    expect(asked).toHaveBeenCalledWith('ABCD2345', { token: 't7' });
    expect(storedSeat('ABCD2345')).toBeNull();
    expect(localStorage.getItem('vkClassSeat:ABCD2345')).toBeNull();

    asked.mockRejectedValueOnce(new ApiError(403, 'removed', 'seat_removed'));
    expect(await obtainSeat('ABCD2345', { name: 'Ana' })).toBeNull();
    expect(isKicked('ABCD2345')).toBe(true);
    expect(await obtainSeat('ABCD2345', { name: 'Ana' })).toBeNull();
    expect(asked).toHaveBeenCalledTimes(2);
  });

  it('a signed-in person gets their seat without a name', async () => {
    const asked = vi.spyOn(classApi, 'seat').mockResolvedValue(seat('3', 'Marc'));
    expect(await obtainSeat('ABCD2345', { signedIn: true })).toEqual(seat('3', 'Marc'));
    expect(asked).toHaveBeenCalledWith('ABCD2345', {});
  });

  it('a request refused with 403 obtains the seat again and is sent once more', async () => {
    vi.spyOn(classApi, 'seat').mockResolvedValueOnce(seat('1')).mockResolvedValueOnce(seat('2'));
    const sent: string[] = [];
    const result = await withSeat('ABCD2345', { name: 'Ana' }, async (s) => {
      sent.push(s.id);
      if (s.id === '1') throw new ApiError(403, 'invalid', 'seat_invalid');
      return 'ok';
    });
    expect(result).toBe('ok');
    expect(sent).toEqual(['1', '2']);
  });
});
