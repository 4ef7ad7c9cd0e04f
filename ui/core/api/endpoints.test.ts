// The endpoints the interface calls, read from its sources, and the server mode that must answer
// each. The list is kept in endpoints.txt; the server's suite compares it with its routing table.
// A kept list rather than a scan inside the server's suite: that suite runs without Node and the
// interface's packages, and a change that adds a call shows the new endpoint in its diff.
// Refresh the list with `npx vitest run -u core/api/endpoints.test.ts`.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { isCloudRoute, splitPath } from '../routing';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '../..');
const SOURCE_FOLDERS = [
  'core',
  'desktop',
  'shell',
  'games',
  'engines',
  'training',
  'coaching',
  'live',
  'start',
  'admin',
  'kit',
];

// Who must answer: the local server, the cloud, both, or either (a base the scan cannot name).
type Target = 'local' | 'cloud' | 'both' | 'any';
// `primary` is the local server on the desktop and the cloud in a browser.
type Base = 'primary' | 'cloud' | 'local' | 'both' | 'any';
export interface Endpoint {
  method: string;
  path: string;
  target: Target;
}

// Operations on this computer or between it and the cloud: a browser page never sends them.
const DESKTOP_ONLY = ['/open-file', '/sync/'];

const PRIMARY_HELPERS: Record<string, string> = {
  get: 'GET',
  post: 'POST',
  put: 'PUT',
  patch: 'PATCH',
  del: 'DELETE',
  apiRequest: '',
  apiBlob: 'GET',
};
const CLOUD_HELPERS: Record<string, string> = { get: 'GET', post: 'POST', patch: 'PATCH', del: 'DELETE' };
const REQUEST_FUNCTIONS = ['apiRequest', 'apiBlob', 'cloudRequest', 'postTo'];
const REQUEST_MODULE = /(^|\/)(http|api|request)$/;

// Names imported from the request layer, so that a `get` of another kind is not taken for one.
function requestImports(file: ts.SourceFile): Set<string> {
  const names = new Set<string>();
  for (const statement of file.statements) {
    if (!ts.isImportDeclaration(statement) || !ts.isStringLiteral(statement.moduleSpecifier)) continue;
    if (!REQUEST_MODULE.test(statement.moduleSpecifier.text)) continue;
    const bindings = statement.importClause?.namedBindings;
    if (bindings && ts.isNamedImports(bindings)) for (const el of bindings.elements) names.add(el.name.text);
  }
  // The request layer's own file calls its functions by their plain names.
  for (const statement of file.statements)
    if (
      ts.isFunctionDeclaration(statement) &&
      statement.name &&
      REQUEST_FUNCTIONS.includes(statement.name.text)
    )
      names.add(statement.name.text);
  return names;
}

// The texts a path expression can take: interpolations become NUL, a condition between two texts
// gives both.
function pathTexts(expr: ts.Expression): string[] | null {
  if (ts.isStringLiteral(expr) || ts.isNoSubstitutionTemplateLiteral(expr)) return [expr.text];
  if (ts.isParenthesizedExpression(expr)) return pathTexts(expr.expression);
  if (ts.isConditionalExpression(expr)) {
    const a = pathTexts(expr.whenTrue);
    const b = pathTexts(expr.whenFalse);
    return a && b ? [...a, ...b] : null;
  }
  if (!ts.isTemplateExpression(expr)) return null;
  let texts = [expr.head.text];
  for (const span of expr.templateSpans) {
    const inner = pathTexts(span.expression) ?? ['\0'];
    texts = texts.flatMap((t) => inner.map((i) => t + i + span.literal.text));
  }
  return texts;
}

// `/games/\0/nodes/\0?x=\0` → route `/games/{}/nodes/{}`, query `x=`. A value glued to the end of the
// last segment is a query helper (`/games${query(filters)}`) and is dropped.
function routeOf(text: string): { route: string; query: URLSearchParams } {
  const { route, query } = splitPath(text);
  const segments = route.split('/');
  const last = segments.length - 1;
  const out = segments.map((seg, i) => {
    if (!seg.includes('\0')) return seg;
    if (i === last && !seg.startsWith('\0')) return seg.replace(/\0.*$/, '');
    return '{}';
  });
  return { route: out.join('/'), query };
}

function declaredInitializer(file: ts.SourceFile, name: string): string | null {
  let found: string | null = null;
  const visit = (node: ts.Node) => {
    if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.name.text === name)
      found = node.initializer ? node.initializer.getText(file) : '';
    if (found === null) ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

function baseOf(file: ts.SourceFile, expr: ts.Expression): Base | null {
  const text = expr.getText(file);
  if (/lichess/i.test(text)) return null; // outside services
  if (text.includes('cloudBase(')) return 'cloud';
  if (text.includes('primaryBase(')) return 'primary';
  if (ts.isIdentifier(expr) && declaredInitializer(file, expr.text)?.includes("'localApiBase'"))
    return 'local';
  return 'any';
}

// A method named in the options of the call a URL is given to (`fetch(url, {method: 'POST'})`).
function methodOfCall(call: ts.CallExpression | undefined, optionsIndex: number): string {
  const options = call?.arguments[optionsIndex];
  if (!options || !ts.isObjectLiteralExpression(options)) return 'GET';
  for (const prop of options.properties) {
    if (prop.name?.getText() !== 'method') continue;
    return ts.isPropertyAssignment(prop) && ts.isStringLiteral(prop.initializer)
      ? prop.initializer.text.toUpperCase()
      : '*'; // chosen by the caller
  }
  return 'GET';
}

// Calls inside `if (!isLocalBackendReady())` are made in a browser only, inside `if (isLocalBackendReady())`
// (or `if (a && isLocalBackendReady())`) on the desktop only; a local alias such as
// `const localShares = () => isLocalBackendReady()` counts as the same test.
function desktopGuard(file: ts.SourceFile, node: ts.Node): 'desktop' | 'browser' | null {
  const readiness = (expr: ts.Expression): boolean => {
    if (!ts.isCallExpression(expr) || !ts.isIdentifier(expr.expression)) return false;
    const name = expr.expression.text;
    return (
      name === 'isLocalBackendReady' || !!declaredInitializer(file, name)?.includes('isLocalBackendReady(')
    );
  };
  const conjuncts = (expr: ts.Expression): ts.Expression[] =>
    ts.isBinaryExpression(expr) && expr.operatorToken.kind === ts.SyntaxKind.AmpersandAmpersandToken
      ? [...conjuncts(expr.left), ...conjuncts(expr.right)]
      : [expr];
  for (let child = node, parent = node.parent; parent; child = parent, parent = parent.parent) {
    if (!ts.isIfStatement(parent) || child === parent.expression) continue;
    const cond = parent.expression;
    const inThen = child === parent.thenStatement;
    if (
      ts.isPrefixUnaryExpression(cond) &&
      cond.operator === ts.SyntaxKind.ExclamationToken &&
      readiness(cond.operand)
    )
      return inThen ? 'browser' : 'desktop';
    if (readiness(cond)) return inThen ? 'desktop' : 'browser';
    if (inThen && conjuncts(cond).some(readiness)) return 'desktop';
  }
  return null;
}

function targetOf(
  base: Base,
  route: string,
  query: URLSearchParams,
  guard: 'desktop' | 'browser' | null,
): Target {
  if (base !== 'primary') return base;
  if (isCloudRoute(route, query) || guard === 'browser') return 'cloud';
  if (guard === 'desktop' || DESKTOP_ONLY.some((p) => route === p || route.startsWith(p))) return 'local';
  return 'both';
}

// Files that neither import the request layer nor spell an address are not parsed at all.
const MAY_CALL =
  /from '[^']*\/(http|api|request)'|\/api\/|function (apiRequest|apiBlob|cloudRequest|postTo)\b/;

export function scanSource(fileName: string, source: string): Endpoint[] {
  if (!MAY_CALL.test(source)) return [];
  const file = ts.createSourceFile(fileName, source, ts.ScriptTarget.Latest, true);
  const imported = requestImports(file);
  const found: Endpoint[] = [];
  const add = (method: string, pathExpr: ts.Expression, base: Base, at: ts.Node) => {
    for (const text of pathTexts(pathExpr) ?? []) {
      if (!text.startsWith('/')) continue;
      const { route, query } = routeOf(text);
      found.push({ method, path: route, target: targetOf(base, route, query, desktopGuard(file, at)) });
    }
  };
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node)) {
      const callee = node.expression;
      const [first, second] = node.arguments;
      if (ts.isIdentifier(callee) && imported.has(callee.text) && first) {
        const name = callee.text;
        if (name in PRIMARY_HELPERS)
          add(PRIMARY_HELPERS[name] || methodOfCall(node, 1), first, 'primary', node);
        else if (name === 'cloudRequest') add(methodOfCall(node, 1), first, 'cloud', node);
        else if (name === 'cloudWhenLocal')
          add(second && ts.isStringLiteral(second) ? second.text.toUpperCase() : 'GET', first, 'cloud', node);
        else if (name === 'postTo' && second) add('POST', second, baseOf(file, first) ?? 'any', node);
      } else if (
        ts.isPropertyAccessExpression(callee) &&
        ts.isIdentifier(callee.expression) &&
        callee.expression.text === 'cloud' &&
        imported.has('cloud') &&
        callee.name.text in CLOUD_HELPERS &&
        first
      ) {
        add(CLOUD_HELPERS[callee.name.text]!, first, 'cloud', node);
      }
    }
    // A whole address: `${cloudBase()}/api/...`, given to fetch, EventSource or WebSocket.
    if (ts.isTemplateExpression(node)) {
      const at = node.templateSpans.findIndex((s) => s.literal.text.startsWith('/api/'));
      if (at >= 0) {
        const base = baseOf(file, node.templateSpans[at]!.expression);
        if (base) {
          const rest = ts.factory.createTemplateExpression(
            ts.factory.createTemplateHead(node.templateSpans[at]!.literal.text.slice(4)),
            node.templateSpans.slice(at + 1),
          );
          const call = ts.isCallExpression(node.parent) ? node.parent : undefined;
          const method = call?.arguments[0] === node ? methodOfCall(call, 1) : 'GET';
          add(
            method,
            rest.templateSpans.length ? rest : ts.factory.createStringLiteral(rest.head.text),
            base,
            node,
          );
        }
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory())
      return entry.name === 'node_modules' || entry.name === 'wasm' ? [] : sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// One line per method and path; the targets of its call sites joined.
export function endpointList(endpoints: Endpoint[]): string {
  const targets = new Map<string, Set<Target>>();
  for (const e of endpoints) {
    const key = `${e.method} ${e.path}`;
    if (!targets.has(key)) targets.set(key, new Set());
    targets.get(key)!.add(e.target);
  }
  const lines = [...targets].map(([key, set]) => {
    const local = set.has('local') || set.has('both');
    const cloud = set.has('cloud') || set.has('both');
    return `${key} ${local && cloud ? 'both' : local ? 'local' : cloud ? 'cloud' : 'any'}`;
  });
  return lines.sort().join('\n') + '\n';
}

describe('reading the endpoints from the request code', () => {
  const one = (source: string, name = 'x.ts') =>
    scanSource(name, source).map((e) => `${e.method} ${e.path} ${e.target}`);

  it.each([
    [
      'parameters in segments, hub routes to the cloud',
      "import { get, del } from './http';\nexport const a = { one: (id: string) => get(`/groups/${id}/members`), drop: (id: string, m: string) => del(`/groups/${id}/members/${enc(m)}`) };",
      ['GET /groups/{}/members cloud', 'DELETE /groups/{}/members/{} cloud'],
    ],
    [
      'a condition in the address gives both texts',
      "import { get, post } from './http';\nget(`/collection-tags${cloud ? '?cloud=1' : ''}`); post(`/games/${id}${hard ? '?hard=1' : ''}`);",
      [
        'GET /collection-tags cloud',
        'GET /collection-tags both',
        'POST /games/{} both',
        'POST /games/{} both',
      ],
    ],
    [
      'query helpers and a parameter as the first segment',
      "import { get } from './http';\nget(`/collections/${id}/games${query(filters)}`); get(`/${provider}/import-games`);",
      ['GET /collections/{}/games both', 'GET /{}/import-games both'],
    ],
    [
      'the cloud helpers',
      "import { cloud, cloudWhenLocal } from './http';\ncloud.patch(`/collections/${id}/active`, {}); cloudWhenLocal('/auth/avatar', 'DELETE');",
      ['PATCH /collections/{}/active cloud', 'DELETE /auth/avatar cloud'],
    ],
    [
      'the request function with a method in its options',
      "import { apiRequest, cloudRequest } from '../api';\napiRequest(`/collections/${id}/pgn`, { method: 'POST' }); cloudRequest('/collections');",
      ['POST /collections/{}/pgn both', 'GET /collections cloud'],
    ],
    [
      'whole addresses and their bases',
      "const base = readKey('localApiBase');\nfetch(`${base}/api/auth/resume`, { method: 'POST' }); fetch(`${cloudBase()}/api/auth/refresh`, { method: 'POST' });\nfetch(`${server}/api/engines/token`, { method }); new EventSource(`${primaryBase()}/api/notifications/stream?token=${t}`);",
      [
        'POST /auth/resume local',
        'POST /auth/refresh cloud',
        '* /engines/token any',
        'GET /notifications/stream both',
      ],
    ],
    [
      'readiness guards and calls made on the desktop only',
      "import { post } from './http';\nconst ready = () => isLocalBackendReady();\nasync function f() { if (!ready()) return post(`/games/${id}/share`); if (isLocalBackendReady()) await post('/engines/detect'); post('/open-file'); }",
      ['POST /games/{}/share cloud', 'POST /engines/detect local', 'POST /open-file local'],
    ],
    [
      'other functions and outside services are not endpoints',
      "const map = new Map(); map.get('/not/a/call'); fetch(`${LICHESS_API}/api/cloud-eval?fen=${f}`); function get(p: string) { return p; } get('/mine');",
      [],
    ],
  ])('%s', (_label, source, expected) => {
    expect(one(source)).toEqual(expected);
  });

  it('joins the targets of one endpoint called from several places', () => {
    const list = endpointList([
      { method: 'GET', path: '/a', target: 'local' },
      { method: 'GET', path: '/a', target: 'cloud' },
      { method: 'GET', path: '/b', target: 'any' },
      { method: 'GET', path: '/b', target: 'cloud' },
      { method: 'POST', path: '/c', target: 'any' },
    ]);
    expect(list).toBe('GET /a both\nGET /b cloud\nPOST /c any\n');
  });
});

describe('the kept list of endpoints', () => {
  it('matches what the interface calls today', async () => {
    const endpoints = SOURCE_FOLDERS.flatMap((folder) => sourceFiles(join(uiDir, folder))).flatMap((path) =>
      scanSource(relative(uiDir, path), readFileSync(path, 'utf8')),
    );
    expect(endpoints.length).toBeGreaterThan(100);
    await expect(endpointList(endpoints)).toMatchFileSnapshot('./endpoints.txt');
  }, 60_000); // parses a few hundred files; slow on a busy machine
});
