import { ApiError } from '../core/apiError';
import { hasText, t } from '../core/i18n';

// The text for a failure: a catalogue text for its machine code under `group` when one exists, else
// the server's message, else the connection error.
export function errorText(e: unknown, group?: string): string {
  if (e instanceof ApiError) {
    if (group && e.code && hasText(`${group}.${e.code}`)) return t(`${group}.${e.code}`);
    if (e.message) return e.message;
  }
  return t('login.connectionError');
}
