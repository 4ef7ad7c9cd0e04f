import { describe, expect, it } from 'vitest';
import { readClockText } from './clockInput';

describe('typed clock times', () => {
  it.each([
    ['90', 5400],
    ['1.05.30', 3930],
    ['75:00', 4500],
    ['0:42', 42],
    [' 1:30:05 ', 5405],
    ['24:00:00', 86400],
    ['1:60', null],
    ['1:00:60', null],
    ['1:60:00', null],
    ['24:00:01', null],
    ['12345', null],
    ['1:2:3:4', null],
    ['abc', null],
    ['', null],
  ])('%j reads as %s', (text, seconds) => {
    expect(readClockText(text)).toBe(seconds);
  });
});
