// The server address rule: what the user types in the connection settings becomes a full base.
const LOCAL_HOST = /^(localhost|127\.0\.0\.1|\[::1\]|\d{1,3}(\.\d{1,3}){3}|[^/:\s]+\.local)(:\d+)?$/i;

export function normaliseServerUrl(text: string): string {
  const trimmed = text.trim().replace(/\/+$/, '');
  if (!trimmed) return '';
  if (/^https?:\/\//i.test(trimmed)) return trimmed;
  return (LOCAL_HOST.test(trimmed) ? 'http://' : 'https://') + trimmed;
}
