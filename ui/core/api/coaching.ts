// Coaching: relations, shared collections, student follow-up, notices and assignments.
import { del, get, patch, post, put, query } from './http';

export const coachingApi = {
  relations: () => get('/coaching/relations'),
  addStudent: (emailOrNick: string) => post('/coaching/students', { emailOrNick }),
  accept: (id: string) => post(`/coaching/relations/${id}/accept`),
  remove: (id: string) => del(`/coaching/relations/${id}`),
  studentDefaults: () => get('/coaching/student-defaults'),
  saveStudentDefaults: (defaults: Record<string, unknown>) => put('/coaching/student-defaults', defaults),
  // The coach's invitation by code or link, and the side of whoever holds it.
  inviteCode: () => get('/coaching/invite-code'),
  newInviteCode: (days?: number) => post('/coaching/invite-code', days ? { days } : {}),
  withdrawInviteCode: () => del('/coaching/invite-code'),
  invitation: (code: string) => get(`/coaching/invites/${encodeURIComponent(code)}`),
  acceptInvitation: (code: string) => post(`/coaching/invites/${encodeURIComponent(code)}/accept`),
};

export const coachSharingApi = {
  pendingCount: () => get('/coaching/pending-count'),
  shareableCollections: () => get('/coaching/shareable-collections'),
  overview: () => get('/coaching/shared-collections'),
  shared: (relationId: string) => get(`/coaching/relations/${relationId}/shared`),
  share: (relationId: string, body: Record<string, unknown>) =>
    post(`/coaching/relations/${relationId}/share`, body),
  unshare: (relationId: string, collectionId: string) =>
    del(`/coaching/relations/${relationId}/share/${collectionId}`),
};

export const studentFollowUpApi = {
  selfReviews: (studentId: string) => get(`/coaching/students/${studentId}/self-reviews`),
  selfReview: (studentId: string, reviewId: string) =>
    get(`/coaching/students/${studentId}/self-reviews/${reviewId}`),
  progress: (studentId: string) => get(`/coaching/students/${studentId}/progress`),
  activity: (studentId: string, days = 365) => get(`/coaching/students/${studentId}/activity?days=${days}`),
  goals: (studentId: string) => get(`/coaching/students/${studentId}/goals`),
  setGoals: (studentId: string, goals: Record<string, unknown>) =>
    patch(`/coaching/students/${studentId}/goals`, goals),
  goalsLog: (studentId: string, limit = 50) =>
    get(`/coaching/students/${studentId}/goals/log?limit=${limit}`),
};

export const noticesApi = {
  list: () => get('/coaching/notices'),
  create: (notice: Record<string, unknown>) => post('/coaching/notices', notice),
  update: (id: string, fields: Record<string, unknown>) => patch(`/coaching/notices/${id}`, fields),
  remove: (id: string) => del(`/coaching/notices/${id}`),
  inbox: () => get('/coaching/notices/inbox'),
  seen: (id: string) => post(`/coaching/notices/${id}/seen`),
};

export const assignmentsApi = {
  list: (role?: string, status = 'open') => get(`/assignments${query({ role, status })}`),
  pendingCount: () => get('/assignments/pending-count'),
  create: (assignment: Record<string, unknown>) => post('/assignments', assignment),
  update: (id: string, fields: Record<string, unknown>) => patch(`/assignments/${id}`, fields),
  complete: (id: string, note?: string | null) => post(`/assignments/${id}/complete`, { note: note ?? null }),
  reopen: (id: string) => post(`/assignments/${id}/reopen`),
  remove: (id: string) => del(`/assignments/${id}`),
};
