// The coaching pages of people: the coach's dashboard (`/coach`: students, the invitation by code or
// link, the goals new students start with, notices, groups) and the student's "My coach" (`/students`:
// coaches, invitations to accept, a code to take up, the coaches' notices, groups).
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import { cloudBase } from '../core/bases';
import { coachingApi, noticesApi } from '../core/api/coaching';
import { groupInvitesApi, groupsApi } from '../core/api/groups';
import { useT } from '../core/i18n';
import { ConfirmDialog } from '../kit/Dialog';
import { errorText } from '../kit/errorText';
import { usePageTitle } from '../kit/pageTitle';
import { useAction } from '../kit/useAction';
import { GoalsDialog } from './GoalsDialog';
import { InviteForm } from './InviteForm';
import { NoticeForm } from './NoticeForm';
import {
  change,
  groupsRead,
  inboxRead,
  invitesRead,
  inviteCodeRead,
  noticesRead,
  relationsRead,
} from './queries';
import { coachesOf, inviteCodeFrom, inviteLink, spacedCode, studentsOf, type Relation } from './rules';
import './coaching.css';

function RelationRow({ relation }: { relation: Relation }) {
  const t = useT();
  const [unlinking, setUnlinking] = useState(false);
  const act = useAction();
  const invitedMe = relation.role === 'student' && relation.status === 'pending';
  return (
    <li className="vk-coach-row" data-testid={`relation-${relation.otherId}`}>
      {relation.role === 'coach' && relation.status === 'accepted' ? (
        <Link className="vk-coach-name" to={`/coach/students/${relation.otherId}`} data-testid="student-link">
          {relation.otherName}
        </Link>
      ) : (
        <span className="vk-coach-name">{relation.otherName}</span>
      )}
      {relation.status === 'pending' ? <span className="vk-muted">{t('coaching.pending')}</span> : null}
      {invitedMe ? (
        <button
          type="button"
          className="vk-primary"
          disabled={act.busy}
          data-testid="relation-accept"
          onClick={() => act.run(() => change(() => coachingApi.accept(relation.id)), errorText)}
        >
          {t('coaching.accept')}
        </button>
      ) : null}
      <button
        type="button"
        className="vk-link"
        onClick={() => setUnlinking(true)}
        data-testid="relation-unlink"
      >
        {invitedMe ? t('coaching.decline') : t('coaching.unlink')}
      </button>
      {act.error ? <span className="vk-error">{act.error}</span> : null}
      {unlinking ? (
        <ConfirmDialog
          title={t('coaching.unlink')}
          text={t('coaching.unlinkQuestion')}
          action={t('coaching.unlink')}
          danger
          onClose={() => setUnlinking(false)}
          onConfirm={async () => {
            await change(() => coachingApi.remove(relation.id));
            setUnlinking(false);
          }}
        />
      ) : null}
    </li>
  );
}

function GroupsPanel({ mayCreate }: { mayCreate: boolean }) {
  const t = useT();
  const groups = useQuery(groupsRead).data ?? [];
  const invites = useQuery(invitesRead).data ?? [];
  const [name, setName] = useState('');
  const act = useAction();
  return (
    <section className="vk-card" data-testid="groups-panel">
      <h2>{t('coaching.groups')}</h2>
      {invites.map((inv) => (
        <div key={inv.groupId} className="vk-coach-row" data-testid={`group-invite-${inv.groupId}`}>
          <span>{t('coaching.groupInvite', { name: inv.name })}</span>
          <button
            type="button"
            className="vk-primary"
            data-testid="group-invite-accept"
            onClick={() => act.run(() => change(() => groupInvitesApi.accept(inv.groupId)), errorText)}
          >
            {t('coaching.accept')}
          </button>
          <button
            type="button"
            className="vk-link"
            onClick={() => act.run(() => change(() => groupInvitesApi.decline(inv.groupId)), errorText)}
          >
            {t('coaching.decline')}
          </button>
          <p className="vk-muted">{t('coaching.inviteHint')}</p>
        </div>
      ))}
      <ul className="vk-coach-list">
        {groups.map((g) => (
          <li key={g.id} className="vk-coach-row">
            <Link to={`/groups/${g.id}`} data-testid={`group-link-${g.id}`}>
              {g.name}
            </Link>
            <span className="vk-muted">{t('coaching.members', { count: g.memberCount })}</span>
            {g.unread > 0 ? <span className="vk-coach-count">{g.unread}</span> : null}
          </li>
        ))}
      </ul>
      {groups.length === 0 && invites.length === 0 ? (
        <p className="vk-muted">{t('coaching.noGroups')}</p>
      ) : null}
      {mayCreate ? (
        <form
          className="vk-row"
          onSubmit={(e) => {
            e.preventDefault();
            if (!name.trim()) return;
            void act.run(async () => {
              await change(() => groupsApi.create({ name: name.trim() }));
              setName('');
            }, errorText);
          }}
        >
          <input
            value={name}
            maxLength={80}
            placeholder={t('coaching.groupName')}
            aria-label={t('coaching.groupName')}
            data-testid="group-name"
            onChange={(e) => setName(e.target.value)}
          />
          <button type="submit" disabled={act.busy || !name.trim()} data-testid="group-create">
            {t('coaching.createGroup')}
          </button>
        </form>
      ) : null}
      {act.error ? <p className="vk-error">{act.error}</p> : null}
    </section>
  );
}

// The coach's invitation anyone may take up with its code or link, until it expires.
function InviteByLink() {
  const t = useT();
  const current = useQuery(inviteCodeRead);
  const act = useAction();
  const [copied, setCopied] = useState(false);
  const code = current.data?.code ?? null;
  const link = code ? inviteLink(cloudBase(), code) : '';
  return (
    <section className="vk-card" data-testid="invite-by-link">
      <h2>{t('coaching.inviteCode.title')}</h2>
      <p className="vk-muted">{t('coaching.inviteCode.hint')}</p>
      {code ? (
        <>
          <p>
            <strong className="vk-coach-code" data-testid="invite-code">
              {spacedCode(code)}
            </strong>{' '}
            <span className="vk-muted">
              {t('coaching.inviteCode.expires', { date: dayOfIso(current.data?.expiresAt ?? '') })}
            </span>
          </p>
          <div className="vk-row">
            <input
              readOnly
              value={link}
              aria-label={t('coaching.inviteCode.link')}
              data-testid="invite-link"
            />
            <button
              type="button"
              onClick={() =>
                navigator.clipboard.writeText(link).then(
                  () => setCopied(true),
                  () => setCopied(false),
                )
              }
            >
              {copied ? t('coaching.inviteCode.copied') : t('coaching.inviteCode.copy')}
            </button>
          </div>
        </>
      ) : null}
      <div className="vk-row">
        <button
          type="button"
          disabled={act.busy}
          data-testid="invite-code-new"
          onClick={() =>
            act.run(async () => {
              await change(() => coachingApi.newInviteCode());
              setCopied(false);
            }, errorText)
          }
        >
          {code ? t('coaching.inviteCode.renew') : t('coaching.inviteCode.make')}
        </button>
        {code ? (
          <button
            type="button"
            className="vk-link"
            disabled={act.busy}
            data-testid="invite-code-withdraw"
            onClick={() => act.run(() => change(() => coachingApi.withdrawInviteCode()), errorText)}
          >
            {t('coaching.inviteCode.withdraw')}
          </button>
        ) : null}
      </div>
      {act.error || current.error ? (
        <p className="vk-error">{act.error || errorText(current.error)}</p>
      ) : null}
    </section>
  );
}

const dayOfIso = (iso: string) => (iso ? new Date(iso).toLocaleDateString() : '');

// The goals a new student starts with when they have none of their own.
function StudentDefaults() {
  const t = useT();
  const [open, setOpen] = useState<unknown>(null);
  const act = useAction();
  return (
    <section className="vk-card" data-testid="student-defaults">
      <h2>{t('coaching.defaults.title')}</h2>
      <p className="vk-muted">{t('coaching.defaults.hint')}</p>
      <button
        type="button"
        disabled={act.busy}
        data-testid="student-defaults-edit"
        onClick={() => act.run(async () => setOpen((await coachingApi.studentDefaults()) ?? {}), errorText)}
      >
        {t('coaching.defaults.edit')}
      </button>
      {act.error ? <p className="vk-error">{act.error}</p> : null}
      {open !== null ? (
        <GoalsDialog
          title={t('coaching.defaults.title')}
          hint={t('coaching.defaults.hint')}
          initial={open}
          onClose={() => setOpen(null)}
          onSave={(goals) => coachingApi.saveStudentDefaults({ ...goals })}
        />
      ) : null}
    </section>
  );
}

// Notices to all of the coach's students; those to one student are written on the student's page.
function CoachNotices() {
  const t = useT();
  const notices = useQuery(noticesRead).data ?? [];
  const [editing, setEditing] = useState<string | null>(null);
  const act = useAction();
  return (
    <section className="vk-card" data-testid="coach-notices">
      <h2>{t('coaching.notices.title')}</h2>
      <NoticeForm studentId={null} sendLabel={t('coaching.notices.toAll')} />
      <ul className="vk-coach-list">
        {notices.map((n) =>
          editing === n.id ? (
            <li key={n.id} data-testid="notice-editing">
              <NoticeForm notice={n} onDone={() => setEditing(null)} />
            </li>
          ) : (
            <li key={n.id} className="vk-coach-row" data-testid="coach-notice">
              <span className="vk-coach-name">{n.title}</span>
              <span className="vk-muted">{n.studentName ?? t('coaching.notices.everyone')}</span>
              <button
                type="button"
                className="vk-link"
                onClick={() => setEditing(n.id)}
                data-testid="notice-edit"
              >
                {t('coaching.notices.edit')}
              </button>
              <button
                type="button"
                className="vk-link"
                onClick={() => act.run(() => change(() => noticesApi.remove(n.id)), errorText)}
              >
                {t('coaching.delete')}
              </button>
            </li>
          ),
        )}
      </ul>
      {act.error ? <p className="vk-error">{act.error}</p> : null}
    </section>
  );
}

// A code (or link) a coach gave the student, taken to its page.
function CodeEntry() {
  const t = useT();
  const navigate = useNavigate();
  const [text, setText] = useState('');
  const code = inviteCodeFrom(text);
  return (
    <form
      className="vk-row"
      onSubmit={(e) => {
        e.preventDefault();
        if (code) navigate(`/join/${code}`);
      }}
    >
      <input
        value={text}
        placeholder={t('coaching.inviteCode.enter')}
        aria-label={t('coaching.inviteCode.enter')}
        data-testid="invite-code-enter"
        onChange={(e) => setText(e.target.value)}
      />
      <button type="submit" disabled={!code}>
        {t('coaching.inviteCode.open')}
      </button>
    </form>
  );
}

// The coaches' notices to the student, unseen ones first marked; reading one marks it seen.
function Inbox() {
  const t = useT();
  const inbox = useQuery(inboxRead).data ?? [];
  if (!inbox.length) return null;
  return (
    <section className="vk-card" data-testid="notice-inbox">
      <h2>{t('coaching.notices.inbox')}</h2>
      <ul className="vk-coach-list">
        {inbox.map((n) => (
          <li key={n.id} className={n.seen ? 'vk-coach-notice' : 'vk-coach-notice vk-coach-unseen'}>
            <details
              onToggle={(e) => {
                if ((e.target as HTMLDetailsElement).open && !n.seen)
                  void change(() => noticesApi.seen(n.id));
              }}
            >
              <summary data-testid="notice">
                <strong>{n.title}</strong> <span className="vk-muted">{n.coachName}</span>
              </summary>
              <p>{n.body}</p>
            </details>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function CoachPage() {
  const t = useT();
  usePageTitle(t('nav.menu.coachDashboard'));
  const relations = useQuery(relationsRead);
  const students = studentsOf(relations.data ?? []);
  return (
    <div className="vk-page vk-coaching" data-testid="coach-page">
      <div className="vk-row">
        <h1>{t('nav.menu.coachDashboard')}</h1>
        <Link to="/assignments?role=coach">{t('nav.menu.assignments')}</Link>
      </div>
      <section className="vk-card">
        <h2>{t('coaching.students')}</h2>
        <InviteForm testId="student-invite" invite={(who) => change(() => coachingApi.addStudent(who))} />
        {relations.error ? <p className="vk-error">{errorText(relations.error)}</p> : null}
        <ul className="vk-coach-list">
          {students.map((r) => (
            <RelationRow key={r.id} relation={r} />
          ))}
        </ul>
        {students.length === 0 && relations.isSuccess ? (
          <p className="vk-muted">{t('coaching.noStudents')}</p>
        ) : null}
      </section>
      <InviteByLink />
      <StudentDefaults />
      <CoachNotices />
      <GroupsPanel mayCreate />
    </div>
  );
}

export function MyCoachPage() {
  const t = useT();
  usePageTitle(t('nav.menu.myCoach'));
  const relations = useQuery(relationsRead);
  const coaches = coachesOf(relations.data ?? []);
  return (
    <div className="vk-page vk-coaching" data-testid="my-coach-page">
      <div className="vk-row">
        <h1>{t('nav.menu.myCoach')}</h1>
        <Link to="/assignments">{t('nav.menu.assignments')}</Link>
      </div>
      <section className="vk-card">
        <h2>{t('coaching.coaches')}</h2>
        {relations.error ? <p className="vk-error">{errorText(relations.error)}</p> : null}
        <ul className="vk-coach-list">
          {coaches.map((r) => (
            <RelationRow key={r.id} relation={r} />
          ))}
        </ul>
        {coaches.length === 0 && relations.isSuccess ? (
          <p className="vk-muted">{t('coaching.noCoach')}</p>
        ) : null}
        <CodeEntry />
      </section>
      <Inbox />
      <GroupsPanel mayCreate={false} />
    </div>
  );
}
