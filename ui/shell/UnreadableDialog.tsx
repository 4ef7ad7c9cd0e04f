// The records of the offline copy this browser could not read: what each held, and their removal.
import { useT } from '../core/i18n';
import { removeUnreadable } from '../core/offline/choices';
import type { RecordKind, UnreadableRecord } from '../core/offline/records';
import { useUnreadableRecords } from '../core/offline/useUnreadableRecords';
import { Dialog } from '../kit/Dialog';

const KIND_TEXT: Record<RecordKind, string> = {
  index: 'offline.unreadableIndex',
  collection: 'offline.unreadableCollection',
  list: 'offline.unreadableList',
  game: 'offline.unreadableGame',
  moves: 'offline.unreadableMoves',
  training: 'offline.unreadableTraining',
  queued: 'offline.unreadableQueued',
  map: 'offline.unreadableMap',
  answer: 'offline.unreadableAnswer',
};

const unreadableLabel = (t: ReturnType<typeof useT>, r: UnreadableRecord): string =>
  t(KIND_TEXT[r.kind], { name: r.name });

export function UnreadableDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const records = useUnreadableRecords();
  return (
    <Dialog
      title={t('offline.unreadableTitle')}
      onClose={onClose}
      wide
      testId="unreadable-dialog"
      confirm={{
        label: t('offline.unreadableRemove'),
        danger: records.some((r) => r.kind === 'queued'),
        disabled: records.length === 0,
        testId: 'unreadable-remove',
        action: async () => {
          await removeUnreadable();
          onClose();
        },
      }}
    >
      <p>{t('offline.unreadableIntro')}</p>
      <ul className="vk-unreadable">
        {records.map((r) => (
          <li key={r.key} data-testid="unreadable-record">
            {unreadableLabel(t, r)}
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
