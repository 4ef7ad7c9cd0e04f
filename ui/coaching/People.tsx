// The coaching pages of people: the coach's dashboard (`/coach`: students, invitations, groups) and
// the student's "My coach" (`/students`: coaches, invitations to accept, groups).
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link } from 'react-router-dom';
import { coachingApi } from '../core/api/coaching';
import { groupInvitesApi, groupsApi } from '../core/api/groups';
import { useT } from '../core/i18n';
import { ConfirmDialog } from '../kit/Dialog';
import { errorText } from '../kit/errorText';
import { usePageTitle } from '../kit/pageTitle';
import { useAction } from '../kit/useAction';
import { change, groupsRead, invitesRead, relationsRead } from './queries';
import { coachesOf, studentsOf, type Relation } from './rules';
import './coaching.css';

function RelationRow({ relation }: { relation: Relation }) {
  const t = useT();
  const [unlinking, setUnlinking] = useState(false);
  const act = useAction();
  const invitedMe = relation.role === 'student' && relation.status === 'pending';
  return (
    <li className="vk-coach-row" data-testid={`relation-${relation.otherId}`}>
      <span className="vk-coach-name">{relation.otherName}</span>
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

export function CoachPage() {
  const t = useT();
  usePageTitle(t('nav.menu.coachDashboard'));
  const relations = useQuery(relationsRead);
  const students = studentsOf(relations.data ?? []);
  const [who, setWho] = useState('');
  const invite = useAction();
  return (
    <div className="vk-page vk-coaching" data-testid="coach-page">
      <div className="vk-row">
        <h1>{t('nav.menu.coachDashboard')}</h1>
        <Link to="/assignments?role=coach">{t('nav.menu.assignments')}</Link>
      </div>
      <section className="vk-card">
        <h2>{t('coaching.students')}</h2>
        <form
          className="vk-row"
          onSubmit={(e) => {
            e.preventDefault();
            void invite.run(async () => {
              await change(() => coachingApi.addStudent(who.trim()));
              setWho('');
            }, errorText);
          }}
        >
          <input
            value={who}
            placeholder={t('coaching.emailOrNick')}
            aria-label={t('coaching.emailOrNick')}
            data-testid="student-invite-who"
            onChange={(e) => setWho(e.target.value)}
          />
          <button type="submit" disabled={invite.busy || !who.trim()} data-testid="student-invite">
            {t('coaching.invite')}
          </button>
        </form>
        {invite.error ? <p className="vk-error">{invite.error}</p> : null}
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
      </section>
      <GroupsPanel mayCreate={false} />
    </div>
  );
}
