// A request's JSON body read as an object: {} without a body or when it holds another value, null
// when it is not JSON at all (the caller refuses it with its own error).
export function jsonObject(body: string | undefined): Record<string, unknown> | null {
  if (!body) return {};
  try {
    const parsed: unknown = JSON.parse(body);
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : {};
  } catch {
    return null;
  }
}
