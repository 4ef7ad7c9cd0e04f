// Ids in cloud answers are marked so that screens on the desktop know the record is not local:
// `online:` for records reached through an online route, `cloud:` for others.
const DIGITS = /^\d+$/;

type Json = unknown;

function walk(
  value: Json,
  visit: (obj: Record<string, Json>, key: string | null) => void,
  key: string | null = null,
) {
  if (Array.isArray(value)) {
    for (const item of value) walk(item, visit, key);
  } else if (value && typeof value === 'object') {
    const obj = value as Record<string, Json>;
    visit(obj, key);
    for (const [k, v] of Object.entries(obj)) walk(v, visit, k);
  }
}

function prefix(obj: Record<string, Json>, field: string, mark: string) {
  const v = obj[field];
  if (typeof v === 'string' && DIGITS.test(v)) obj[field] = mark + v;
}

// `key` is the member under which the object sits (array elements inherit the array's key).
export function markOnline<T>(answer: T, route: string): T {
  walk(answer, (obj, key) => {
    for (const field of ['gameId', 'databaseId', 'linkedModelId']) prefix(obj, field, 'online:');
    if (key === 'games') prefix(obj, 'id', 'online:');
  });
  if (
    /^\/(games|collections)\/online:\d+$/.test(route) &&
    answer &&
    typeof answer === 'object' &&
    !Array.isArray(answer)
  )
    prefix(answer as Record<string, Json>, 'id', 'online:');
  return answer;
}

export function markCloud<T>(answer: T): T {
  walk(answer, (obj, key) => {
    prefix(obj, 'gameId', 'cloud:');
    if (key === 'games' || key === 'topGames') prefix(obj, 'id', 'cloud:');
  });
  return answer;
}
