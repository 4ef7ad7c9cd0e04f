// Which server answers a path: the local one (primary on the desktop) or the cloud. Pure functions
// of the path and of the stored bases and tokens, read on every request.
import { cloudBase, isLocalBackendReady } from './bases';
import { readKey } from './storage';

export function splitPath(path: string): { route: string; query: URLSearchParams } {
  const at = path.indexOf('?');
  return at < 0
    ? { route: path, query: new URLSearchParams() }
    : { route: path.slice(0, at), query: new URLSearchParams(path.slice(at + 1)) };
}

const is = (route: string, base: string) => route === base || route.startsWith(base + '/');
const ONLINE_SEGMENT = /\/online:\d+(?=\/|\?|$)/;

// Repertoire tasks are not among them: they point at games of this computer, which the cloud cannot
// see before synchronisation, so the primary server keeps them.
const HUB_PREFIXES = [
  '/coaching',
  '/assignments',
  '/groups',
  '/ideas',
  '/moderation',
  '/engine-shares',
  '/online-auto-import',
  '/help-videos/',
];

export function isHubRoute(route: string): boolean {
  return (
    HUB_PREFIXES.some((p) => route.startsWith(p)) ||
    route === '/training/goals/log' ||
    is(route, '/class') ||
    is(route, '/lessons')
  );
}

// Reference searches that only the cloud can answer: refused locally without a cloud session.
function needsCloudSession(route: string, query: URLSearchParams): boolean {
  if (route.startsWith('/preparation/')) return true;
  return (
    (route === '/positions/stats' || route === '/positions/games') &&
    (query.get('referenceOnly') === 'true' || query.has('player'))
  );
}

export function isCloudRoute(route: string, query: URLSearchParams): boolean {
  return (
    needsCloudSession(route, query) ||
    is(route, '/players') ||
    route.startsWith('/orvel/') ||
    route.startsWith('/positions/orvel-') ||
    route === '/directe/recent' ||
    route === '/directe/search' ||
    is(route, '/users') ||
    route === '/admin/stats' ||
    ONLINE_SEGMENT.test(route) ||
    (route.startsWith('/collection-tags') && query.get('cloud') === '1') ||
    isHubRoute(route)
  );
}

// The cloud base for a path, or null when the primary server answers.
export function cloudBaseFor(path: string): string | null {
  if (!isLocalBackendReady() || !readKey('cloudToken')) return null;
  const { route, query } = splitPath(path);
  return isCloudRoute(route, query) ? cloudBase() : null;
}

// The live boards of followed players reach a desktop through its local server, which asks the cloud
// with the cloud session given here (the local server keeps none of its own).
export function cloudRelayHeaders(path: string): Record<string, string> {
  const cloudToken = readKey('cloudToken');
  if (!isLocalBackendReady() || !cloudToken) return {};
  return splitPath(path).route.startsWith('/directe/') ? { 'X-Cloud-Token': cloudToken } : {};
}

// True when the request must be refused before sending: a local server without a cloud session
// cannot answer these.
export function refusedWithoutCloudSession(path: string): boolean {
  if (!isLocalBackendReady() || readKey('cloudToken')) return false;
  const { route, query } = splitPath(path);
  return needsCloudSession(route, query);
}

// `/games/online:7/moves` → `/games/7/moves` for the cloud, which knows only its own ids.
export function stripOnlineSegments(path: string): string {
  return path.replace(/\/online:(\d+)(?=\/|\?|$)/g, '/$1');
}

export function stripOnlineStrings(body: string): string {
  return body.replace(/"online:(\d+)"/g, '"$1"');
}

export function hasOnlineSegment(route: string): boolean {
  return ONLINE_SEGMENT.test(route);
}
