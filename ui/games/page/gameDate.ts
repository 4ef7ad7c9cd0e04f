// Game dates: typed in many ways, stored as YYYY.MM.DD with ?? for unknown parts.

const pad = (n: number) => String(n).padStart(2, '0');
const unknown = (part: string | undefined) => part === undefined || /^\?+$/.test(part);

/** `''` for no date, the stored form, or null when the text is not a date. */
export function readGameDate(text: string): string | null {
  const trimmed = text.trim();
  if (!trimmed) return '';
  let parts = trimmed.split(/[.\-/\s]+/).filter(Boolean);
  if (parts.length > 3) return null;
  // Day first (10/05/2024): turn it around.
  if (parts.length >= 2 && /^\d{4}$/.test(parts[parts.length - 1]!) && !/^\d{4}$/.test(parts[0]!))
    parts = [...parts].reverse();
  const [year, month, day] = parts;
  if (!year || !/^\d{4}$/.test(year)) return null;
  let mm = '??';
  if (!unknown(month)) {
    if (!/^\d{1,2}$/.test(month!) || +month! < 1 || +month! > 12) return null;
    mm = pad(+month!);
  }
  let dd = '??';
  if (!unknown(day)) {
    if (mm === '??') return null;
    if (!/^\d{1,2}$/.test(day!) || +day! < 1 || +day! > 31) return null;
    dd = pad(+day!);
  }
  return `${year}.${mm}.${dd}`;
}

/** Shown up to the first unknown part: `2024.05.??` shows `2024.05`. */
export function showGameDate(stored: string | null | undefined): string {
  if (!stored) return '';
  const parts = stored.split('.');
  const shown: string[] = [];
  for (const p of parts) {
    if (unknown(p)) break;
    shown.push(p);
  }
  return shown.join('.');
}
