import { useState } from 'react';

export function sameFields<T extends object>(a: T, b: T): boolean {
  const keys = Object.keys(a) as (keyof T)[];
  return keys.length === Object.keys(b).length && keys.every((k) => k in b && Object.is(a[k], b[k]));
}

// The object of an earlier render while none of its fields changed, so that memoised children given
// it skip their redraw; the object's literal is its own list of dependencies.
export function useShallowMemo<T extends object>(value: T): T {
  const [kept, setKept] = useState(value);
  if (sameFields(kept, value)) return kept;
  setKept(value);
  return value;
}
