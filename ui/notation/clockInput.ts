// Reading a typed clock time: one group is minutes, two are m:ss, three h:mm:ss; dots count as
// colons; at most 24 hours.

export function readClockText(text: string): number | null {
  const trimmed = text.trim().replace(/\./g, ':');
  if (!/^\d{1,4}(:\d{1,4}){0,2}$/.test(trimmed)) return null;
  const groups = trimmed.split(':').map(Number);
  let seconds: number;
  if (groups.length === 1) seconds = groups[0]! * 60;
  else if (groups.length === 2) {
    if (groups[1]! > 59) return null;
    seconds = groups[0]! * 60 + groups[1]!;
  } else {
    if (groups[1]! > 59 || groups[2]! > 59) return null;
    seconds = groups[0]! * 3600 + groups[1]! * 60 + groups[2]!;
  }
  return seconds > 24 * 3600 ? null : seconds;
}
