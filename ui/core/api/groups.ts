// Training groups, their chat, shared collections and invitations.
import { apiBlob } from '../request';
import { del, get, patch, post } from './http';

export const groupsApi = {
  list: () => get('/groups'),
  pendingCount: () => get('/groups/pending-count'),
  create: (fields: Record<string, unknown>) => post('/groups', fields),
  get: (id: string) => get(`/groups/${id}`),
  update: (id: string, fields: Record<string, unknown>) => patch(`/groups/${id}`, fields),
  remove: (id: string) => del(`/groups/${id}`),
  mute: (id: string, muted: boolean) => post(`/groups/${id}/mute`, { muted }),
  candidates: (id: string) => get(`/groups/${id}/candidates`),
  addMember: (id: string, member: Record<string, unknown>, role: string) =>
    post(`/groups/${id}/members`, { ...member, role }),
  setMemberRole: (id: string, memberId: string, role: string) =>
    patch(`/groups/${id}/members/${memberId}`, { role }),
  removeMember: (id: string, memberId: string) => del(`/groups/${id}/members/${memberId}`),
  messages: (id: string, before?: string) =>
    get(`/groups/${id}/messages${before ? `?before=${before}` : ''}`),
  postMessage: (id: string, message: Record<string, unknown>) => post(`/groups/${id}/messages`, message),
  assignments: (id: string) => get(`/groups/${id}/assignments`),
  shared: (id: string) => get(`/groups/${id}/shared`),
  shareCollection: (id: string, collectionId: string) => post(`/groups/${id}/collections`, { collectionId }),
  unshareCollection: (id: string, collectionId: string) => del(`/groups/${id}/collections/${collectionId}`),
  avatarBlob: (id: string, memberId: string) => apiBlob(`/groups/${id}/avatar/${memberId}`),
};

export const groupInvitesApi = {
  list: () => get('/groups/invites'),
  accept: (id: string) => post(`/groups/${id}/accept`),
  decline: (id: string) => post(`/groups/${id}/decline`),
};
