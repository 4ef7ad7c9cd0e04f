// The reads of the coaching screens and the changes they make; every change reads again what it
// touched (the notifications stream does the same for the other party).
import { queryOptions } from '@tanstack/react-query';
import {
  assignmentsApi,
  coachingApi,
  coachSharingApi,
  noticesApi,
  studentFollowUpApi,
} from '../core/api/coaching';
import type { GoalLogEntry } from '../core/api/training';
import { groupInvitesApi, groupsApi } from '../core/api/groups';
import { queryKeys } from '../core/queries';
import { queryClient } from '../core/queryClient';
import type { AccessWarning, Assignment, Relation } from './rules';

export interface Group {
  id: string;
  name: string;
  description: string;
  role: 'admin' | 'editor' | 'reader';
  muted: boolean;
  memberCount: number;
  unread: number;
  openHomework: number;
  pendingInvites: number;
  members?: GroupMember[];
}
export interface GroupMember {
  userId: string;
  name: string;
  username: string;
  role: 'admin' | 'editor' | 'reader';
  status: 'pending' | 'accepted';
  hasAvatar?: boolean;
}
export interface GroupInvite {
  groupId: string;
  name: string;
  description: string;
  role: string;
  invitedByName: string | null;
}
export interface Message {
  id: string;
  userId: string | null;
  authorName: string | null;
  body: string;
  payload: Record<string, unknown> | null;
  createdAt: string;
}
export interface HomeworkItem {
  groupWork: string;
  kind: string;
  title: string;
  dueDate: string | null;
  done: number;
  total: number;
  mine: { id: string; status: string } | null;
}
export interface ShareableCollection {
  id: string;
  name: string;
  uses: string[];
}

const list = <T>(answer: unknown): T[] => (Array.isArray(answer) ? (answer as T[]) : []);

export const relationsRead = queryOptions({
  queryKey: queryKeys.coaching.relations(),
  queryFn: async () => list<Relation>(await coachingApi.relations()),
});

export const assignmentsRead = (role: 'coach' | 'student', status: string) =>
  queryOptions({
    queryKey: queryKeys.assignments.list(role, status),
    queryFn: async () => list<Assignment>(await assignmentsApi.list(role, status)),
  });

export const groupsRead = queryOptions({
  queryKey: queryKeys.groups.list,
  queryFn: async () => list<Group>(await groupsApi.list()),
});

export const invitesRead = queryOptions({
  queryKey: queryKeys.groups.invites,
  queryFn: async () => list<GroupInvite>(await groupInvitesApi.list()),
});

export const groupRead = (id: string) =>
  queryOptions({
    queryKey: queryKeys.groups.one(id),
    queryFn: () => groupsApi.get(id) as Promise<Group>,
  });

export const homeworkRead = (id: string) =>
  queryOptions({
    queryKey: queryKeys.groups.homework(id),
    queryFn: async () =>
      list<HomeworkItem>(((await groupsApi.assignments(id)) as { items?: unknown })?.items),
  });

export const groupSharedRead = (id: string) =>
  queryOptions({
    queryKey: queryKeys.groups.shared(id),
    queryFn: async () =>
      list<{ collectionId: string; name: string; sharedByName: string | null }>(
        ((await groupsApi.shared(id)) as { collections?: unknown })?.collections,
      ),
  });

export const shareableRead = queryOptions({
  queryKey: queryKeys.coaching.shareable,
  queryFn: async () => list<ShareableCollection>(await coachSharingApi.shareableCollections()),
});

// The chat's newest page; older pages are read by the screen and kept beside it.
export const messagesRead = (id: string) =>
  queryOptions({
    queryKey: queryKeys.groups.messages(id),
    queryFn: async () => (await groupsApi.messages(id)) as { messages: Message[]; hasMore: boolean },
  });

export interface Notice {
  id: string;
  coachId: string;
  coachName: string;
  studentId: string | null;
  studentName: string | null;
  title: string;
  body: string;
  createdAt: string;
  seen?: boolean;
}

export const noticesRead = queryOptions({
  queryKey: queryKeys.coaching.notices,
  queryFn: async () => list<Notice>(await noticesApi.list()),
});

export const inboxRead = queryOptions({
  queryKey: queryKeys.coaching.inbox,
  queryFn: async () => list<Notice>(await noticesApi.inbox()),
});

export const inviteCodeRead = queryOptions({
  queryKey: queryKeys.coaching.inviteCode,
  queryFn: () => coachingApi.inviteCode() as Promise<{ code: string | null; expiresAt: string | null }>,
});

// One student as their coach follows them.
export interface StudentProgress {
  today: {
    count: number;
    goal: number;
    byCategory: Record<string, { count: number; goal: number }>;
    weekDays: number;
    daysPerWeek: number;
  };
  collections: {
    id: string;
    name: string;
    category: string;
    gameCount: number;
    masteredCount: number;
    learningCount: number;
    dueCount: number;
  }[];
}
export interface SelfReviewItem {
  id: string;
  gameId: string;
  white: string;
  black: string;
  event: string | null;
  date: string | null;
  result: string;
  collectionName: string;
  completedAt: string | null;
  answers?: Record<string, { text?: string; choice?: string; done?: boolean; choices?: string[] }>;
}

const studentKey = (id: string, what: string) => [...queryKeys.coaching.student(id), what] as const;

export const studentReads = (id: string) => ({
  progress: queryOptions({
    queryKey: studentKey(id, 'progress'),
    queryFn: () => studentFollowUpApi.progress(id) as Promise<StudentProgress>,
  }),
  activity: queryOptions({
    queryKey: studentKey(id, 'activity'),
    queryFn: async () =>
      list<{ date: string; count: number }>(
        ((await studentFollowUpApi.activity(id)) as { days?: unknown })?.days,
      ),
  }),
  goals: queryOptions({ queryKey: studentKey(id, 'goals'), queryFn: () => studentFollowUpApi.goals(id) }),
  goalsLog: queryOptions({
    queryKey: studentKey(id, 'goals-log'),
    queryFn: async () =>
      list<GoalLogEntry>(((await studentFollowUpApi.goalsLog(id)) as { entries?: unknown })?.entries),
  }),
  reviews: queryOptions({
    queryKey: studentKey(id, 'reviews'),
    queryFn: async () => list<SelfReviewItem>(await studentFollowUpApi.selfReviews(id)),
  }),
});

export const refreshCoaching = () =>
  Promise.all([
    queryClient.invalidateQueries({ queryKey: queryKeys.coaching.all }),
    queryClient.invalidateQueries({ queryKey: queryKeys.assignments.all }),
    queryClient.invalidateQueries({ queryKey: queryKeys.groups.all }),
  ]);

export async function createAssignment(body: Record<string, unknown>) {
  const answer = (await assignmentsApi.create(body)) as { created?: unknown; warnings?: unknown };
  await refreshCoaching();
  return { created: list<Assignment>(answer?.created), warnings: list<AccessWarning>(answer?.warnings) };
}

// Runs a change and reads the coaching data again; changeWith gives the change's answer too.
export async function changeWith<T>(action: () => Promise<T>): Promise<T> {
  const answer = await action();
  await refreshCoaching();
  return answer;
}
export async function change(action: () => Promise<unknown>): Promise<void> {
  await changeWith(action);
}
