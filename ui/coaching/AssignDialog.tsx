// The coach's "New assignment" dialog: the kind and its target, the recipients (accepted students or a
// group the coach manages), title, notes and due date; after sending, the students who cannot open the
// work's collection, with "Share it now".
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { coachSharingApi } from '../core/api/coaching';
import { validateFen } from '../core/chess';
import { useChessCore } from '../core/chess/useChessCore';
import { useT } from '../core/i18n';
import { Dialog } from '../kit/Dialog';
import { useAction } from '../kit/useAction';
import { createAssignment, groupsRead, relationsRead, shareableRead } from './queries';
import {
  assignmentBody,
  canAssign,
  defaultTitle,
  emptyDraft,
  isRepertoire,
  KINDS,
  shareableWarnings,
  studentsOf,
  fenAccepted,
  type AccessWarning,
  type Draft,
} from './rules';

export function AssignDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const core = useChessCore();
  const fenValid = (fen: string) => fenAccepted(core.ready, fen, validateFen);
  const students = studentsOf(useQuery(relationsRead).data ?? []).filter((r) => r.status === 'accepted');
  const groups = (useQuery(groupsRead).data ?? []).filter((g) => g.role === 'admin');
  const collections = useQuery(shareableRead).data ?? [];
  const [draft, setDraft] = useState<Draft>(emptyDraft);
  const [warnings, setWarnings] = useState<AccessWarning[] | null>(null);
  const share = useAction();
  const set = (fields: Partial<Draft>) => setDraft((d) => ({ ...d, ...fields }));
  const chosen = collections.find((c) => c.id === draft.collectionId);
  const title =
    draft.title.trim() ||
    defaultTitle(draft, { collection: chosen?.name, lesson: draft.lessonSlug.trim() || undefined }, t);
  const targets = draft.kind === 'repertoire' ? collections.filter((c) => isRepertoire(c.uses)) : collections;

  if (warnings) {
    const offer = shareableWarnings(draft, warnings, !!chosen);
    const names = warnings.map((w) => w.name).join(', ');
    return (
      <Dialog title={t('coaching.assign.sent')} onClose={onClose} dismiss="close" testId="assign-warnings">
        {warnings.length > 0 ? (
          <p className="vk-error">
            {t(warnings.length === 1 ? 'coaching.assign.noAccessOne' : 'coaching.assign.noAccessMany', {
              names,
            })}
          </p>
        ) : null}
        {offer.length > 0 ? (
          <button
            type="button"
            disabled={share.busy}
            data-testid="assign-share-now"
            onClick={() =>
              share.run(
                async () => {
                  for (const w of offer)
                    await coachSharingApi.share(w.relationId!, {
                      collectionId: draft.collectionId,
                      role: 'reader',
                    });
                  setWarnings([]);
                },
                () => t('coaching.assign.shareFailed'),
              )
            }
          >
            {t('coaching.assign.shareNow')}
          </button>
        ) : warnings.length === 0 ? (
          <p data-testid="assign-shared">{t('coaching.assign.shared')}</p>
        ) : null}
        {share.error ? <p className="vk-error">{share.error}</p> : null}
      </Dialog>
    );
  }

  const noRecipients = students.length === 0 && groups.length === 0;
  return (
    <Dialog
      title={t('coaching.assign.title')}
      onClose={onClose}
      testId="assign-dialog"
      wide
      confirm={{
        label: t('coaching.assign.assign'),
        disabled: !canAssign(draft, title, fenValid),
        testId: 'assign-confirm',
        action: async () => {
          const answer = await createAssignment(assignmentBody(draft, title));
          if (answer.warnings.length === 0) onClose();
          else setWarnings(answer.warnings);
        },
      }}
    >
      {noRecipients ? (
        <div className="vk-card">
          <strong>{t('coaching.assign.noStudents')}</strong>
          <p className="vk-muted">{t('coaching.assign.noStudentsHint')}</p>
        </div>
      ) : null}
      <div className="vk-tabs" role="tablist">
        {KINDS.map((kind) => (
          <button
            key={kind}
            type="button"
            role="tab"
            aria-selected={draft.kind === kind}
            data-testid={`assign-kind-${kind}`}
            onClick={() => set({ kind })}
          >
            {t(`coaching.kind.${kind}`)}
          </button>
        ))}
      </div>
      {draft.kind === 'collection' || draft.kind === 'repertoire' ? (
        <label>
          {t('coaching.assign.collection')}
          <select
            value={draft.collectionId ?? ''}
            data-testid="assign-collection"
            onChange={(e) => set({ collectionId: e.target.value || null })}
          >
            <option value="">—</option>
            {targets.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      {draft.kind === 'lesson' ? (
        <label>
          {t('coaching.assign.lesson')}
          <input value={draft.lessonSlug} onChange={(e) => set({ lessonSlug: e.target.value })} />
        </label>
      ) : null}
      {draft.kind === 'game' ? (
        <label>
          {t('coaching.assign.game')}
          <input
            value={draft.gameLink}
            data-testid="assign-game"
            placeholder="https://…/games/123"
            onChange={(e) => set({ gameLink: e.target.value })}
          />
        </label>
      ) : null}
      {draft.kind === 'position' ? (
        <label>
          FEN
          <input value={draft.fen} data-testid="assign-fen" onChange={(e) => set({ fen: e.target.value })} />
          {draft.fen.trim() && !fenValid(draft.fen.trim()) ? (
            <span className="vk-error">{t('coaching.assign.invalidFen')}</span>
          ) : null}
        </label>
      ) : null}
      <fieldset>
        <legend>{t('coaching.assign.to')}</legend>
        {students.map((s) => (
          <label key={s.otherId} className="vk-coach-check">
            <input
              type="checkbox"
              checked={draft.studentIds.includes(s.otherId)}
              data-testid={`assign-student-${s.otherId}`}
              onChange={(e) =>
                set({
                  groupId: null,
                  studentIds: e.target.checked
                    ? [...draft.studentIds, s.otherId]
                    : draft.studentIds.filter((id) => id !== s.otherId),
                })
              }
            />
            {s.otherName}
          </label>
        ))}
        {groups.map((g) => (
          <label key={g.id} className="vk-coach-check">
            <input
              type="radio"
              name="assign-group"
              checked={draft.groupId === g.id}
              data-testid={`assign-group-${g.id}`}
              onChange={() => set({ groupId: g.id, studentIds: [] })}
            />
            {g.name}
          </label>
        ))}
        {draft.groupId ? <p className="vk-muted">{t('coaching.assign.groupHint')}</p> : null}
      </fieldset>
      <label>
        {t('coaching.assign.titleField')}
        <input
          value={draft.title}
          maxLength={200}
          placeholder={title}
          data-testid="assign-title"
          onChange={(e) => set({ title: e.target.value })}
        />
      </label>
      <label>
        {t('coaching.assign.notes')}
        <textarea value={draft.notes} maxLength={4000} onChange={(e) => set({ notes: e.target.value })} />
      </label>
      <label>
        {t('coaching.due')}
        <input
          type="date"
          value={draft.dueDate}
          data-testid="assign-due"
          onChange={(e) => set({ dueDate: e.target.value })}
        />
      </label>
    </Dialog>
  );
}
