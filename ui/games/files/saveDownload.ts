// The one way every export saves a file: through the host inside the desktop window (save dialog,
// else straight into Downloads), as a browser download elsewhere. The outcome is broadcast as
// `vk:save-file` for the toast listener.
import { hasHost, invoke } from '../../core/host';
import { sanitizeDownloadName } from './sanitizeDownloadName';

export const SAVE_FILE_EVENT = 'vk:save-file';

export type SaveOutcome =
  | { status: 'saved'; filename: string; path?: string; browser?: true }
  | { status: 'cancelled'; filename: string }
  | { status: 'shared'; filename: string }
  | { status: 'unsupported'; filename: string }
  | { status: 'error'; filename: string; message: string };

// A host that lacks the command answers with one of these.
const MISSING_COMMAND = /not found|not allowed|unknown/i;

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

async function saveThroughHost(blob: Blob, filename: string): Promise<SaveOutcome> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const headers = { 'x-filename': encodeURIComponent(filename) };
  try {
    const path = await invoke<string | null>('save_download_as', bytes, { headers });
    return path === null || path === undefined
      ? { status: 'cancelled', filename }
      : { status: 'saved', filename, path };
  } catch (e) {
    if (!MISSING_COMMAND.test(messageOf(e))) return { status: 'error', filename, message: messageOf(e) };
  }
  try {
    const path = await invoke<string>('save_download', bytes, { headers });
    return { status: 'saved', filename, path };
  } catch (e) {
    return MISSING_COMMAND.test(messageOf(e))
      ? { status: 'unsupported', filename }
      : { status: 'error', filename, message: messageOf(e) };
  }
}

function browserDownload(blob: Blob, filename: string): SaveOutcome {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return { status: 'saved', filename, browser: true };
}

export async function saveDownload(blob: Blob, name: string): Promise<SaveOutcome> {
  const filename = sanitizeDownloadName(name);
  let outcome: SaveOutcome;
  try {
    outcome = hasHost() ? await saveThroughHost(blob, filename) : browserDownload(blob, filename);
  } catch (e) {
    outcome = { status: 'error', filename, message: messageOf(e) };
  }
  window.dispatchEvent(new CustomEvent<SaveOutcome>(SAVE_FILE_EVENT, { detail: outcome }));
  return outcome;
}

export const savePgnText = (text: string, name: string) =>
  saveDownload(new Blob([text], { type: 'application/x-chess-pgn' }), name);
