// The interface's own tidy-up of a file name before it is handed to the host or the browser.
// eslint-disable-next-line no-control-regex -- control characters are exactly what is removed
const FORBIDDEN_RUN = /[\u0000-\u001f<>:"/\\|?*]+/g;
const MAX_CHARACTERS = 180;

export function sanitizeDownloadName(name: string): string {
  const cleaned = name.replace(FORBIDDEN_RUN, '_').replace(/^\.+/, '').trim();
  // Counted in code points, so a cut never splits a character into half a surrogate pair.
  const kept = Array.from(cleaned).slice(0, MAX_CHARACTERS).join('');
  return kept || 'vesklar';
}
