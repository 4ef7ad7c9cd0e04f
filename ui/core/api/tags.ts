// Collection tags and move tags.
import { del, get, patch, post } from './http';

export const collectionTagsApi = {
  list: (cloud = false) => get(`/collection-tags${cloud ? '?cloud=1' : ''}`),
  create: (fields: Record<string, unknown>, cloud = false) =>
    post(`/collection-tags${cloud ? '?cloud=1' : ''}`, fields),
  update: (id: string, fields: Record<string, unknown>) => patch(`/collection-tags/${id}`, fields),
  remove: (id: string) => del(`/collection-tags/${id}`),
};

export interface MoveTagRecord {
  id: string;
  name: string;
  color: string;
}

export const moveTagsApi = {
  list: () => get<MoveTagRecord[]>('/tags'),
  create: (fields: Record<string, unknown>) => post('/tags', fields),
  update: (id: string, fields: Record<string, unknown>) => patch(`/tags/${id}`, fields),
  remove: (id: string) => del(`/tags/${id}`),
};
