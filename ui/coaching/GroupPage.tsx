// A training group (`/groups/:id`): its name (admins rename and delete it), its members with their
// pictures (admins invite, change roles and remove), the chat with older pages and cards (positions,
// links, live classes), the group's homework with its progress, and the collections shared with it.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router-dom';
import { ApiError } from '../core/apiError';
import { groupsApi } from '../core/api/groups';
import { validateFen } from '../core/chess';
import { useChessCore } from '../core/chess/useChessCore';
import { useAuth } from '../core/AuthProvider';
import { useT } from '../core/i18n';
import { usePrefs } from '../core/PrefsProvider';
import { queryKeys } from '../core/queries';
import { ConfirmDialog } from '../kit/Dialog';
import { errorText } from '../kit/errorText';
import { usePageTitle } from '../kit/pageTitle';
import { useAction } from '../kit/useAction';
import {
  change,
  changeWith,
  groupRead,
  groupSharedRead,
  homeworkRead,
  messagesRead,
  shareableRead,
  type Group,
  type GroupMember,
  type Message,
} from './queries';
import { InviteForm } from './InviteForm';
import { cardLink, fenAccepted } from './rules';
import './coaching.css';

const ROLES = ['admin', 'editor', 'reader'] as const;

// A member's picture, read with the session (the window's policy refuses plain image addresses); the
// first letter of their name without one.
function Avatar({ groupId, member }: { groupId: string; member: GroupMember }) {
  const blob = useQuery({
    queryKey: queryKeys.groups.avatar(groupId, member.userId),
    queryFn: () => groupsApi.avatarBlob(groupId, member.userId),
    enabled: !!member.hasAvatar && member.status === 'accepted',
    staleTime: 5 * 60_000,
  });
  const url = useMemo(() => (blob.data ? URL.createObjectURL(blob.data) : ''), [blob.data]);
  useEffect(() => () => (url ? URL.revokeObjectURL(url) : undefined), [url]);
  return url ? (
    <img className="vk-coach-avatar" src={url} alt="" data-testid="member-avatar" />
  ) : (
    <span className="vk-coach-avatar" aria-hidden="true">
      {member.name.slice(0, 1).toUpperCase()}
    </span>
  );
}

// A member who does not run the group may leave it (admins hand the role on first).
function LeaveGroup({ group }: { group: Group }) {
  const t = useT();
  const { user } = useAuth();
  const { prefs } = usePrefs();
  const navigate = useNavigate();
  const [asking, setAsking] = useState(false);
  if (!user || group.role === 'admin') return null;
  return (
    <>
      <button type="button" className="vk-link" data-testid="group-leave" onClick={() => setAsking(true)}>
        {t('coaching.leaveGroup')}
      </button>
      {asking ? (
        <ConfirmDialog
          title={t('coaching.leaveGroup')}
          text={t('coaching.leaveGroupQuestion', { name: group.name })}
          action={t('coaching.leaveGroup')}
          onClose={() => setAsking(false)}
          onConfirm={async () => {
            await change(() => groupsApi.removeMember(group.id, String(user.id)));
            navigate(prefs.isCoach ? '/coach' : '/students', { replace: true });
          }}
        />
      ) : null}
    </>
  );
}

function Members({ group }: { group: Group }) {
  const t = useT();
  const admin = group.role === 'admin';
  const [role, setRole] = useState<(typeof ROLES)[number]>('editor');
  const act = useAction();
  return (
    <section className="vk-card" data-testid="group-members">
      <h2>{t('coaching.membersTitle')}</h2>
      <ul className="vk-coach-list">
        {(group.members ?? []).map((m) => (
          <li key={m.userId} className="vk-coach-row" data-testid={`member-${m.userId}`}>
            <Avatar groupId={group.id} member={m} />
            <span className="vk-coach-name">{m.name}</span>
            {m.status === 'pending' ? <span className="vk-muted">{t('coaching.pending')}</span> : null}
            {admin ? (
              <select
                value={m.role}
                aria-label={t('coaching.role')}
                onChange={(e) =>
                  act.run(
                    () => change(() => groupsApi.setMemberRole(group.id, m.userId, e.target.value)),
                    errorText,
                  )
                }
              >
                {ROLES.map((r) => (
                  <option key={r} value={r}>
                    {t(`coaching.roles.${r}`)}
                  </option>
                ))}
              </select>
            ) : (
              <span className="vk-muted">{t(`coaching.roles.${m.role}`)}</span>
            )}
            {admin ? (
              <button
                type="button"
                className="vk-link"
                onClick={() =>
                  act.run(() => change(() => groupsApi.removeMember(group.id, m.userId)), errorText)
                }
              >
                {t('coaching.remove')}
              </button>
            ) : null}
          </li>
        ))}
      </ul>
      {admin ? (
        <InviteForm
          testId="member-invite"
          invite={async (who) => {
            const answer = (await changeWith(() =>
              groupsApi.addMember(group.id, { emailOrNick: who }, role),
            )) as {
              changed?: boolean;
            };
            return answer?.changed ? t('coaching.roleChanged', { name: who }) : '';
          }}
        >
          <select
            value={role}
            aria-label={t('coaching.role')}
            onChange={(e) => setRole(e.target.value as typeof role)}
          >
            {ROLES.map((r) => (
              <option key={r} value={r}>
                {t(`coaching.roles.${r}`)}
              </option>
            ))}
          </select>
        </InviteForm>
      ) : null}
      {act.error ? <p className="vk-error">{act.error}</p> : null}
    </section>
  );
}

function Card({ payload }: { payload: Record<string, unknown> }) {
  const t = useT();
  const text = (k: string) => (typeof payload[k] === 'string' ? (payload[k] as string) : '');
  switch (payload.kind) {
    case 'position':
      return (
        <div className="vk-coach-card">
          {text('prompt') ? <p>{text('prompt')}</p> : null}
          <Link to={`/tables?fen=${encodeURIComponent(text('fen'))}`}>
            <code className="vk-coach-fen">{text('fen')}</code>
          </Link>
        </div>
      );
    case 'link': {
      // The server keeps only paths inside the application; they are checked again here.
      const path = cardLink(text('path'));
      return path ? <Link to={path}>{text('title') || path}</Link> : null;
    }
    case 'class':
      return /^[A-Z0-9]{4,16}$/.test(text('code')) ? (
        <span className="vk-coach-card">
          {t('coaching.classCard')} <Link to={`/class/${text('code')}`}>{text('code')}</Link>
        </span>
      ) : null;
    case 'collection':
      return (
        <span>
          {t('coaching.sharedCard')} <Link to={`/collections/${text('collectionId')}`}>{text('name')}</Link>
        </span>
      );
    case 'homework':
      return (
        <span>
          {t('coaching.homeworkCard')} <Link to="/assignments">{text('title')}</Link>
        </span>
      );
    default:
      return null;
  }
}

function Chat({ group }: { group: Group }) {
  const t = useT();
  const newest = useQuery(messagesRead(group.id));
  const [older, setOlder] = useState<{ messages: Message[]; hasMore: boolean } | null>(null);
  const [body, setBody] = useState('');
  const act = useAction();
  const messages = [...(older?.messages ?? []), ...(newest.data?.messages ?? [])];
  const hasMore = older ? older.hasMore : !!newest.data?.hasMore;
  const mayWrite = group.role !== 'reader';
  return (
    <section className="vk-card vk-coach-chat" data-testid="group-chat">
      <h2>{t('coaching.chat')}</h2>
      {hasMore ? (
        <button
          type="button"
          className="vk-link"
          data-testid="chat-older"
          onClick={() =>
            act.run(async () => {
              const page = (await groupsApi.messages(group.id, messages[0]?.id)) as typeof older;
              setOlder({
                messages: [...(page?.messages ?? []), ...(older?.messages ?? [])],
                hasMore: !!page?.hasMore,
              });
            }, errorText)
          }
        >
          {t('coaching.olderMessages')}
        </button>
      ) : null}
      <ol className="vk-coach-messages">
        {messages.map((m) => (
          <li key={m.id} data-testid="chat-message">
            <span className="vk-muted">{m.authorName}</span> {m.body}
            {m.payload ? <Card payload={m.payload} /> : null}
          </li>
        ))}
      </ol>
      {mayWrite ? (
        <form
          className="vk-row"
          onSubmit={(e) => {
            e.preventDefault();
            void act.run(async () => {
              await change(() => groupsApi.postMessage(group.id, { body: body.trim() }));
              setBody('');
            }, errorText);
          }}
        >
          <input
            value={body}
            maxLength={500}
            aria-label={t('coaching.message')}
            placeholder={t('coaching.message')}
            data-testid="chat-input"
            onChange={(e) => setBody(e.target.value)}
          />
          <button type="submit" disabled={act.busy || !body.trim()} data-testid="chat-send">
            {t('coaching.send')}
          </button>
        </form>
      ) : null}
      {mayWrite ? <PositionForm group={group} /> : null}
      {act.error ? <p className="vk-error">{act.error}</p> : null}
    </section>
  );
}

// A position for the group to look at: a FEN the rules accept, and an optional question.
function PositionForm({ group }: { group: Group }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [fen, setFen] = useState('');
  const [prompt, setPrompt] = useState('');
  const act = useAction();
  const core = useChessCore();
  const valid = fenAccepted(core.ready, fen, validateFen);
  if (!open)
    return (
      <button
        type="button"
        className="vk-link"
        data-testid="chat-position-open"
        onClick={() => setOpen(true)}
      >
        {t('coaching.sendPosition')}
      </button>
    );
  return (
    <form
      className="vk-coach-form"
      onSubmit={(e) => {
        e.preventDefault();
        void act.run(
          async () => {
            const payload = {
              kind: 'position',
              fen: fen.trim(),
              orientation: fen.trim().split(' ')[1] === 'b' ? 'black' : 'white',
              prompt: prompt.trim(),
            };
            await change(() => groupsApi.postMessage(group.id, { body: '', payload }));
            setFen('');
            setPrompt('');
            setOpen(false);
          },
          (f) => errorText(f),
        );
      }}
    >
      <input
        value={fen}
        placeholder="FEN"
        aria-label="FEN"
        data-testid="chat-position-fen"
        onChange={(e) => setFen(e.target.value)}
      />
      {fen.trim() && !valid ? <span className="vk-error">{t('coaching.invalidFen')}</span> : null}
      <input
        value={prompt}
        maxLength={200}
        placeholder={t('coaching.positionPrompt')}
        aria-label={t('coaching.positionPrompt')}
        onChange={(e) => setPrompt(e.target.value)}
      />
      <button type="submit" disabled={act.busy || !valid} data-testid="chat-position-send">
        {t('coaching.send')}
      </button>
      {act.error ? <p className="vk-error">{t('coaching.sendFailed')}</p> : null}
    </form>
  );
}

function Homework({ group }: { group: Group }) {
  const t = useT();
  const items = useQuery(homeworkRead(group.id)).data ?? [];
  return (
    <section className="vk-card" data-testid="group-homework">
      <h2>{t('coaching.homework')}</h2>
      {items.length === 0 ? <p className="vk-muted">{t('coaching.noHomework')}</p> : null}
      <ul className="vk-coach-list">
        {items.map((it) => (
          <li key={it.groupWork} className="vk-coach-row">
            <span className="vk-coach-name">{it.title}</span>
            <span className="vk-muted" data-testid="homework-progress">
              {t('coaching.progress', { done: it.done, total: it.total })}
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}

function Shared({ group }: { group: Group }) {
  const t = useT();
  const shared = useQuery(groupSharedRead(group.id)).data ?? [];
  const mine = useQuery({ ...shareableRead, enabled: group.role === 'admin' }).data ?? [];
  const [choice, setChoice] = useState('');
  const act = useAction();
  return (
    <section className="vk-card" data-testid="group-shared">
      <h2>{t('coaching.sharedCollections')}</h2>
      <ul className="vk-coach-list">
        {shared.map((c) => (
          <li key={c.collectionId} className="vk-coach-row">
            <Link to={`/collections/${c.collectionId}`}>{c.name}</Link>
            <span className="vk-muted">{c.sharedByName}</span>
            {group.role === 'admin' ? (
              <button
                type="button"
                className="vk-link"
                onClick={() =>
                  act.run(
                    () => change(() => groupsApi.unshareCollection(group.id, c.collectionId)),
                    errorText,
                  )
                }
              >
                {t('coaching.remove')}
              </button>
            ) : null}
          </li>
        ))}
      </ul>
      {group.role === 'admin' ? (
        <div className="vk-row">
          <select
            value={choice}
            aria-label={t('coaching.assign.collection')}
            onChange={(e) => setChoice(e.target.value)}
          >
            <option value="">—</option>
            {mine.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
          <button
            type="button"
            disabled={!choice || act.busy}
            onClick={() =>
              act.run(
                () => change(() => groupsApi.shareCollection(group.id, choice)).then(() => setChoice('')),
                (f) =>
                  f instanceof ApiError && f.code === 'not_in_cloud' ? t('coaching.syncFirst') : errorText(f),
              )
            }
          >
            {t('coaching.share')}
          </button>
        </div>
      ) : null}
      {act.error ? <p className="vk-error">{act.error}</p> : null}
    </section>
  );
}

// The admins' changes to the group itself: its name and description, or the group gone.
function GroupSettings({ group }: { group: Group }) {
  const t = useT();
  const { prefs } = usePrefs();
  const navigate = useNavigate();
  const [editing, setEditing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [name, setName] = useState(group.name);
  const [description, setDescription] = useState(group.description);
  const act = useAction();
  return (
    <div className="vk-row">
      <button
        type="button"
        className="vk-link"
        data-testid="group-rename"
        onClick={() => setEditing(!editing)}
      >
        {t('coaching.editGroup')}
      </button>
      <button
        type="button"
        className="vk-link vk-danger"
        data-testid="group-delete"
        onClick={() => setDeleting(true)}
      >
        {t('coaching.deleteGroup')}
      </button>
      {editing ? (
        <form
          className="vk-coach-form"
          onSubmit={(e) => {
            e.preventDefault();
            void act.run(async () => {
              await change(() =>
                groupsApi.update(group.id, { name: name.trim(), description: description.trim() }),
              );
              setEditing(false);
            }, errorText);
          }}
        >
          <input
            value={name}
            maxLength={80}
            aria-label={t('coaching.groupName')}
            data-testid="group-rename-name"
            onChange={(e) => setName(e.target.value)}
          />
          <textarea
            value={description}
            maxLength={2000}
            aria-label={t('coaching.groupDescription')}
            placeholder={t('coaching.groupDescription')}
            onChange={(e) => setDescription(e.target.value)}
          />
          <button type="submit" disabled={act.busy || !name.trim()} data-testid="group-rename-save">
            {t('coaching.save')}
          </button>
        </form>
      ) : null}
      {act.error ? <p className="vk-error">{act.error}</p> : null}
      {deleting ? (
        <ConfirmDialog
          title={t('coaching.deleteGroup')}
          text={t('coaching.deleteGroupQuestion', { name: group.name })}
          action={t('coaching.delete')}
          danger
          onClose={() => setDeleting(false)}
          onConfirm={async () => {
            await change(() => groupsApi.remove(group.id));
            navigate(prefs.isCoach ? '/coach' : '/students', { replace: true });
          }}
        />
      ) : null}
    </div>
  );
}

export function GroupPage() {
  const t = useT();
  const { id = '' } = useParams();
  const group = useQuery(groupRead(id));
  const act = useAction();
  usePageTitle(group.data?.name ?? t('coaching.groups'));
  if (group.error) return <p className="vk-page vk-error">{errorText(group.error)}</p>;
  if (!group.data) return null;
  const g = group.data;
  return (
    <div className="vk-page vk-coaching" data-testid="group-page">
      <div className="vk-row">
        <h1>{g.name}</h1>
        <label>
          <input
            type="checkbox"
            checked={g.muted}
            data-testid="group-mute"
            onChange={(e) => act.run(() => change(() => groupsApi.mute(g.id, e.target.checked)), errorText)}
          />
          {t('coaching.mute')}
        </label>
      </div>
      <LeaveGroup group={g} />
      {g.role === 'admin' ? <GroupSettings key={`${g.name}\n${g.description}`} group={g} /> : null}
      {g.description ? <p>{g.description}</p> : null}
      {act.error ? <p className="vk-error">{act.error}</p> : null}
      <div className="vk-coach-columns">
        <Chat group={g} />
        <div>
          <Homework group={g} />
          <Shared group={g} />
          <Members group={g} />
        </div>
      </div>
    </div>
  );
}
