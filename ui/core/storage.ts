// The web view's storage can be missing or refuse (private modes, quota): every access goes through
// here and a refusal reads as "absent" and writes as a no-op.
type Area = 'local' | 'session';

function area(which: Area): Storage | null {
  try {
    return which === 'local' ? globalThis.localStorage : globalThis.sessionStorage;
  } catch {
    return null;
  }
}

export function readKey(key: string, which: Area = 'local'): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string, which: Area = 'local'): void {
  try {
    area(which)?.setItem(key, value);
  } catch {
    /* storage refused: the value lives only in memory for this run */
  }
}

export function removeKey(key: string, which: Area = 'local'): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    /* nothing to remove */
  }
}

export function clearSessionStorage(): void {
  try {
    area('session')?.clear();
  } catch {
    /* nothing to clear */
  }
}

export function readJson<T>(key: string, which: Area = 'local'): T | null {
  const raw = readKey(key, which);
  if (raw === null) return null;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return null;
  }
}
