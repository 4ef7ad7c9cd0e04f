// Mounted once in the shell (inside the host only): runs the checks and keeps the update notice.
import { useEffect, useSyncExternalStore } from 'react';
import { t, useLanguage } from '../core/i18n';
import { removeNotice, showNotice } from '../core/notices';
import { hasHost } from '../core/host';
import {
  CHECK_EVERY_MS,
  CHECK_UPDATE_EVENT,
  UpdateChecker,
  hostUpdater,
  type UpdateState,
} from './updateChecker';

const checker = new UpdateChecker(hostUpdater);
const NOTICE_ID = 'desktop-update';

function showFor(s: UpdateState) {
  const visible = !s.hidden && (!!s.offered || ['checking', 'current', 'error'].includes(s.status));
  if (!visible) return removeNotice(NOTICE_ID);
  const title =
    s.status === 'ready' && s.offered
      ? t('desktopUpdate.ready', { version: s.offered })
      : s.offered
        ? t('desktopUpdate.available', { version: s.offered })
        : t('desktopUpdate.title');
  const line =
    s.status === 'downloading'
      ? t('desktopUpdate.downloading', { percent: s.percent ?? 0 })
      : s.status === 'installing'
        ? t('desktopUpdate.installing')
        : s.status === 'checking'
          ? t('desktopUpdate.checking')
          : s.status === 'current'
            ? t('desktopUpdate.current')
            : s.status === 'error'
              ? t('desktopUpdate.error', { error: s.error ?? '' })
              : s.status === 'ready'
                ? t('desktopUpdate.readyHint')
                : t('desktopUpdate.hint');
  const offerButtons = !!s.offered && (s.status === 'idle' || s.status === 'ready');
  const working = s.status === 'downloading' || s.status === 'installing';
  showNotice({
    id: NOTICE_ID,
    kind: s.status === 'error' ? 'error' : 'info',
    sticky: true,
    title,
    text: line,
    body: offerButtons && s.notes ? s.notes : undefined,
    actions: [
      ...(offerButtons
        ? [
            {
              label: t(s.status === 'ready' ? 'desktopUpdate.restart' : 'desktopUpdate.install'),
              run: () => void checker.install(),
            },
          ]
        : []),
      ...(s.status === 'error'
        ? [{ label: t('desktopUpdate.check'), run: () => void checker.check('manual') }]
        : []),
    ],
    dismiss: working ? undefined : () => (s.offered ? checker.later() : removeNotice(NOTICE_ID)),
  });
}

export function UpdateNotice() {
  const state = useSyncExternalStore(
    (l) => checker.subscribe(l),
    () => checker.state,
  );
  const language = useLanguage();

  useEffect(() => {
    if (!hasHost()) return;
    void checker.check('startup');
    const timer = setInterval(() => void checker.check('periodic'), CHECK_EVERY_MS);
    const manual = () => void checker.check('manual');
    window.addEventListener(CHECK_UPDATE_EVENT, manual);
    return () => {
      clearInterval(timer);
      window.removeEventListener(CHECK_UPDATE_EVENT, manual);
      removeNotice(NOTICE_ID);
    };
  }, []);

  useEffect(() => {
    if (hasHost()) showFor(state);
  }, [state, language]);

  return null;
}
