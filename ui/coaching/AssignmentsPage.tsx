// The assignments page (`/assignments`): the work a student received, or the work a coach gave
// (`?role=coach`), by status; students mark work done with a note, coaches cancel, reopen and delete.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useSearchParams } from 'react-router-dom';
import { assignmentsApi } from '../core/api/coaching';
import { useT } from '../core/i18n';
import { usePrefs } from '../core/PrefsProvider';
import { ConfirmDialog, Dialog } from '../kit/Dialog';
import { errorText } from '../kit/errorText';
import { usePageTitle } from '../kit/pageTitle';
import { useAction } from '../kit/useAction';
import { AssignDialog } from './AssignDialog';
import { assignmentsRead, change } from './queries';
import { isOverdue, type Assignment } from './rules';
import './coaching.css';

const STATUSES = ['open', 'done', 'cancelled', 'all'] as const;

function Target({ a }: { a: Assignment }) {
  if (a.game)
    return <Link to={`/games/${a.game.id}`}>{[a.game.white, a.game.black].filter(Boolean).join(' – ')}</Link>;
  if (a.collection) return <Link to={`/collections/${a.collection.id}`}>{a.collection.name}</Link>;
  if (a.fen) return <code className="vk-coach-fen">{a.fen}</code>;
  if (a.lessonSlug) return <span>{a.lessonSlug}</span>;
  return null;
}

function CompleteDialog({ a, onClose }: { a: Assignment; onClose: () => void }) {
  const t = useT();
  const [note, setNote] = useState('');
  return (
    <Dialog
      title={a.title}
      onClose={onClose}
      testId="complete-dialog"
      confirm={{
        label: t('coaching.markDone'),
        testId: 'complete-confirm',
        action: async () => {
          await change(() => assignmentsApi.complete(a.id, note.trim() || null));
          onClose();
        },
      }}
    >
      <label>
        {t('coaching.notePrompt')}
        <textarea
          value={note}
          maxLength={2000}
          data-testid="complete-note"
          onChange={(e) => setNote(e.target.value)}
        />
      </label>
    </Dialog>
  );
}

function AssignmentRow({ a, asCoach }: { a: Assignment; asCoach: boolean }) {
  const t = useT();
  const act = useAction();
  const [completing, setCompleting] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const overdue = isOverdue(a, new Date());
  const run = (fn: () => Promise<unknown>) => act.run(() => change(fn), errorText);
  return (
    <li className="vk-card vk-coach-work" data-testid={`assignment-${a.id}`} data-status={a.status}>
      <div className="vk-row">
        <strong>{a.title}</strong>
        <span className="vk-muted">{t(`coaching.kind.${a.kind}`)}</span>
        <span className="vk-muted">{asCoach ? a.studentName : a.coachName}</span>
        {a.groupName ? <span className="vk-muted">{a.groupName}</span> : null}
      </div>
      <Target a={a} />
      {a.notes ? <p>{a.notes}</p> : null}
      {a.dueDate ? (
        <p>
          {t('coaching.due')}: {a.dueDate}{' '}
          {overdue ? (
            <span className="vk-error" data-testid="overdue">
              {t('coaching.overdue')}
            </span>
          ) : null}
        </p>
      ) : null}
      {a.studentNote ? <p className="vk-muted">“{a.studentNote}”</p> : null}
      <div className="vk-actions">
        {!asCoach && a.status === 'open' ? (
          <button
            type="button"
            className="vk-primary"
            data-testid="assignment-done"
            onClick={() => setCompleting(true)}
          >
            {t('coaching.markDone')}
          </button>
        ) : null}
        {a.status !== 'open' ? (
          <button
            type="button"
            data-testid="assignment-reopen"
            onClick={() => run(() => assignmentsApi.reopen(a.id))}
          >
            {t('coaching.reopen')}
          </button>
        ) : null}
        {asCoach && a.status === 'open' ? (
          <button
            type="button"
            onClick={() => run(() => assignmentsApi.update(a.id, { status: 'cancelled' }))}
          >
            {t('coaching.cancelWork')}
          </button>
        ) : null}
        {asCoach ? (
          <button type="button" className="vk-link" onClick={() => setDeleting(true)}>
            {t('coaching.delete')}
          </button>
        ) : null}
      </div>
      {act.error ? <p className="vk-error">{act.error}</p> : null}
      {completing ? <CompleteDialog a={a} onClose={() => setCompleting(false)} /> : null}
      {deleting ? (
        <ConfirmDialog
          title={t('coaching.delete')}
          text={t('coaching.deleteQuestion')}
          action={t('coaching.delete')}
          danger
          onClose={() => setDeleting(false)}
          onConfirm={async () => {
            await change(() => assignmentsApi.remove(a.id));
            setDeleting(false);
          }}
        />
      ) : null}
    </li>
  );
}

export function AssignmentsPage() {
  const t = useT();
  usePageTitle(t('nav.menu.assignments'));
  const { prefs } = usePrefs();
  const [params, setParams] = useSearchParams();
  const role = params.get('role') === 'coach' ? 'coach' : 'student';
  const status = STATUSES.find((s) => s === params.get('status')) ?? 'open';
  const list = useQuery(assignmentsRead(role, status));
  const [assigning, setAssigning] = useState(false);
  const setView = (fields: Record<string, string>) => setParams({ role, status, ...fields });
  return (
    <div className="vk-page vk-coaching" data-testid="assignments-page">
      <div className="vk-row">
        <h1>{t('nav.menu.assignments')}</h1>
        {prefs.isCoach ? (
          <button
            type="button"
            className="vk-primary"
            data-testid="assign-open"
            onClick={() => setAssigning(true)}
          >
            {t('coaching.assign.title')}
          </button>
        ) : null}
      </div>
      <div className="vk-tabs" role="tablist">
        {(['student', 'coach'] as const).map((r) => (
          <button
            key={r}
            type="button"
            role="tab"
            aria-selected={role === r}
            data-testid={`assignments-role-${r}`}
            onClick={() => setView({ role: r })}
          >
            {t(r === 'coach' ? 'coaching.given' : 'coaching.received')}
          </button>
        ))}
        <span className="vk-spacer" />
        {STATUSES.map((s) => (
          <button
            key={s}
            type="button"
            role="tab"
            aria-selected={status === s}
            data-testid={`assignments-status-${s}`}
            onClick={() => setView({ status: s })}
          >
            {t(`coaching.status.${s}`)}
          </button>
        ))}
      </div>
      {list.error ? <p className="vk-error">{errorText(list.error)}</p> : null}
      <ul className="vk-coach-list">
        {(list.data ?? []).map((a) => (
          <AssignmentRow key={a.id} a={a} asCoach={role === 'coach'} />
        ))}
      </ul>
      {list.isSuccess && list.data.length === 0 ? (
        <p className="vk-muted">{t('coaching.noAssignments')}</p>
      ) : null}
      {assigning ? <AssignDialog onClose={() => setAssigning(false)} /> : null}
    </div>
  );
}
