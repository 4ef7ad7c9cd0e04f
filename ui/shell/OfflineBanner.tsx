// The bar at the top of every screen of a browser client while it is offline, and, online or not,
// while changes made offline wait for the user's choice after the server refused them, or records
// of the offline copy could not be read.
import { useState, useSyncExternalStore } from 'react';
import { Link, useLocation } from 'react-router-dom';
import { isOffline, onConnectionChange } from '../core/connection';
import { useT } from '../core/i18n';
import { useOfflineStatus } from '../core/offline/useOfflineStatus';
import { isDesktop } from '../core/platform';
import { NotAppliedDialog } from './NotAppliedDialog';
import { UnreadableDialog } from './UnreadableDialog';
import { useUnreadableRecords } from '../core/offline/useUnreadableRecords';

function useOffline(): boolean {
  return useSyncExternalStore(onConnectionChange, isOffline);
}

export function OfflineBanner() {
  const t = useT();
  const status = useOfflineStatus();
  const offline = useOffline();
  const { pathname } = useLocation();
  const unreadable = useUnreadableRecords();
  const [choosing, setChoosing] = useState(false);
  const [listing, setListing] = useState(false);
  if (isDesktop() || (!offline && status.refused === 0 && unreadable.length === 0)) return null;
  const kept = status.collections.length;
  return (
    <div className="vk-offline-banner" role="status" data-testid="offline-banner">
      {offline && (
        <>
          <strong>{t('offline.title')}</strong>{' '}
          <span>{kept > 0 ? t('offline.hintLocal', { count: kept }) : t('offline.hint')}</span>
          {status.pending > 0 && (
            <span data-testid="offline-pending"> {t('offline.pending', { count: status.pending })}</span>
          )}
          {pathname !== '/tables' && <Link to="/tables">{t('offline.tables')}</Link>}
          {pathname !== '/play' && <Link to="/play">{t('offline.play')}</Link>}
        </>
      )}
      {status.refused > 0 && (
        <button
          type="button"
          className="vk-link-button"
          data-testid="offline-not-applied"
          onClick={() => setChoosing(true)}
        >
          {t('offline.notApplied', { count: status.refused })}
        </button>
      )}
      {unreadable.length > 0 && (
        <button
          type="button"
          className="vk-link-button"
          data-testid="offline-unreadable"
          onClick={() => setListing(true)}
        >
          {t('offline.unreadable', { count: unreadable.length })}
        </button>
      )}
      {choosing && <NotAppliedDialog onClose={() => setChoosing(false)} />}
      {listing && <UnreadableDialog onClose={() => setListing(false)} />}
    </div>
  );
}
