// A long run of mixed work against one cloud-mode server: 64 keep-alive connections on 127.0.0.1
// (63 workers reading, searching and editing, one importer), with the server's resident memory, open
// files, database connections and database size sampled at a fixed interval. Fails on any answer that
// is not 2xx, and on growth after the warm-up beyond the bounds printed at the end.
//
// node soak.mjs SERVER CHESS [SECONDS] [SAMPLE_SECONDS]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import http from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

const [server, chess] = [resolve(process.argv[2]), resolve(process.argv[3])];
const seconds = Number(process.argv[4] ?? 1800);
const sampleSeconds = Number(process.argv[5] ?? 60);
const connections = 64;
// Each worker pauses this long between its requests, so that a 30-minute run leaves the machine to
// others too; 0 runs flat out.
const pauseMs = Number(process.env.SOAK_PAUSE_MS ?? 20);
const psqlBin = process.env.SOAK_PSQL ?? '/usr/lib/postgresql/15/bin/psql';
// Growth allowed after the warm-up (the first minute, or the first sixth of a longer run): the mean of
// the last quarter of the later samples against the mean of their first quarter, so that the swing
// of one sample (the allocator's arenas under 64 requests at once, an import) is not taken for growth.
const bounds = {
  rssMb: Number(process.env.SOAK_RSS_GROWTH_MB ?? 48),
  openFiles: Number(process.env.SOAK_FD_GROWTH ?? 16),
  dbConnections: Number(process.env.SOAK_DB_CONNECTION_GROWTH ?? 4),
  dbSizeMb: Number(process.env.SOAK_DB_GROWTH_MB ?? 64),
};

const work = mkdtempSync(join(tmpdir(), 'vesklar-soak-'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const freePort = () =>
  new Promise((done) => {
    const probe = createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });

const pgPort = await freePort();
const child = spawn(
  server,
  ['--mode', 'cloud', '--data-dir', join(work, 'pg'), '--pg-port', String(pgPort), '--api-port', '0',
    '--outbox', join(work, 'outbox'), '--email-verification', 'off'],
  { stdio: ['pipe', 'pipe', openSync(join(work, 'server.err'), 'a')] },
);
const port = await new Promise((done, fail) => {
  child.on('exit', (code) => fail(new Error(`vesklar-server exited with ${code}: ${readFileSync(join(work, 'server.err'), 'utf8')}`)));
  createInterface({ input: child.stdout }).on('line', (line) => {
    const m = /^VESKLAR_READY (\d+)$/.exec(line);
    if (m) done(Number(m[1]));
  });
});

// A cloud-mode server does not stop when its input closes: stopped here when the run is interrupted.
for (const signal of ['SIGINT', 'SIGTERM'])
  process.on(signal, () => {
    child.kill('SIGTERM');
    child.on('exit', () => {
      rmSync(work, { recursive: true, force: true });
      process.exit(1);
    });
  });

const agent = new http.Agent({ keepAlive: true, maxSockets: connections, maxFreeSockets: connections });
let token = '';
const counts = new Map(); // kind -> answered 2xx
const failures = []; // the first few wrong answers
let failureCount = 0;

// One request on the shared agent; resolves to { status, text } and never throws.
function request(method, path, { body, form, contentType } = {}) {
  return new Promise((done) => {
    const payload = form ?? (body === undefined ? undefined : Buffer.from(JSON.stringify(body)));
    const req = http.request(
      {
        agent, host: '127.0.0.1', port, method, path: `/api${path}`,
        headers: {
          Authorization: `Bearer ${token}`,
          ...(payload ? { 'Content-Type': contentType ?? 'application/json', 'Content-Length': payload.length } : {}),
        },
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => done({ status: res.statusCode, text: Buffer.concat(chunks).toString() }));
        res.on('error', (e) => done({ status: 0, text: String(e) }));
      },
    );
    req.on('error', (e) => done({ status: 0, text: String(e) }));
    if (payload) req.write(payload);
    req.end();
  });
}

// A request whose answer must be 2xx; counted by kind, a wrong one kept for the report.
async function expectOk(kind, method, path, options) {
  const res = await request(method, path, options);
  if (res.status >= 200 && res.status < 300) {
    counts.set(kind, (counts.get(kind) ?? 0) + 1);
    return res.text ? JSON.parse(res.text) : undefined;
  }
  failureCount++;
  if (failures.length < 10) failures.push(`${kind}: ${method} ${path} -> ${res.status} ${res.text.slice(0, 200)}`);
  return undefined;
}

function multipart(text, name) {
  const boundary = `----vesklar-soak-${Date.now()}`;
  const head = `--${boundary}\r\nContent-Disposition: form-data; name="pgn"; filename="${name}"\r\n` +
    'Content-Type: application/x-chess-pgn\r\n\r\n';
  return { form: Buffer.concat([Buffer.from(head), text, Buffer.from(`\r\n--${boundary}--\r\n`)]),
    contentType: `multipart/form-data; boundary=${boundary}` };
}

async function importFile(collectionId, text, name) {
  const started = await expectOk('import', 'POST', `/collections/${collectionId}/import`, multipart(text, name));
  if (!started) return;
  for (;;) {
    const log = await expectOk('import poll', 'GET', `/imports/${started.importLogId}`);
    if (!log || log.status === 'ok') return log;
    if (log.status !== 'running') {
      failureCount++;
      if (failures.length < 10) failures.push(`import ended ${log.status}: ${log.errorMessage ?? ''}`);
      return;
    }
    await sleep(250);
  }
}

// Server figures: resident memory and open files from /proc, connections and size from PostgreSQL.
const secret = () => readFileSync(join(work, 'pg', 'vesklar-db.secret'), 'utf8').trim();
function sql(text) {
  return execFileSync(psqlBin, ['-h', '127.0.0.1', '-p', String(pgPort), '-U', 'vesklar', '-d', 'vesklar', '-Atc', text],
    { env: { ...process.env, PGPASSWORD: secret() } }).toString().trim();
}
function sample(elapsed) {
  const status = readFileSync(`/proc/${child.pid}/status`, 'utf8');
  const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(status)[1]);
  const [dbConnections, dbSize] = sql(
    "SELECT (SELECT count(*) FROM pg_stat_activity WHERE datname = 'vesklar' AND pid <> pg_backend_pid()) || ' ' || pg_database_size('vesklar')",
  ).split(' ').map(Number);
  return {
    minute: elapsed / 60,
    rssMb: kb('VmRSS') / 1024,
    hwmMb: kb('VmHWM') / 1024,
    openFiles: readdirSync(`/proc/${child.pid}/fd`).length,
    dbConnections,
    dbSizeMb: dbSize / (1 << 20),
    requests: [...counts.values()].reduce((a, b) => a + b, 0),
  };
}

let exitCode = 0;
try {
  const who = { name: 'Soak', email: 'soak@example.org', password: 'soak-pawn-e4-2026' };
  await expectOk('setup', 'POST', '/auth/register', { body: { ...who, website: '', lang: 'en' } });
  ({ token } = await expectOk('setup', 'POST', '/auth/login', { body: { login: who.email, username: who.email, password: who.password } }));

  // What is read: 2,000 generated games; what is edited: one empty game per worker.
  const games = execFileSync(chess, ['gen-corpus', '2000', '20261213'], { maxBuffer: 1 << 30 });
  const { id: library } = await expectOk('setup', 'POST', '/collections', { body: { name: 'Library', uses: [] } });
  await importFile(library, games, 'library.pgn');
  const ids = [];
  for (let page = 1; ; page++) {
    const list = await expectOk('setup', 'GET', `/collections/${library}/games?page=${page}&limit=1000`);
    ids.push(...list.games.map((g) => g.id));
    if (page >= list.pages) break;
  }
  const words = [...new Set((await expectOk('setup', 'GET', `/collections/${library}/games?limit=200`)).games
    .flatMap((g) => String(g.white ?? '').split(/[\s,.]+/)).filter((w) => w.length >= 4))];
  const { id: desk } = await expectOk('setup', 'POST', '/collections', { body: { name: 'Desk', uses: [] } });
  if (failureCount || ids.length < 1000 || words.length === 0) throw new Error(`setup failed: ${failures.join('; ')}`);

  const pick = (list) => list[Math.floor(Math.random() * list.length)];
  const deadline = Date.now() + seconds * 1000;
  const running = () => Date.now() < deadline;

  // A worker's own two games: one whose first move's comment and White's name are rewritten, and
  // one that gets a first move and loses it again. Each removal keeps a version of the game in the
  // History collection, which the importer empties as a user would, so that edits do not grow the
  // database.
  const worker = async (n) => {
    const noted = await expectOk('setup', 'POST', `/collections/${desk}/games`, { body: {} });
    const scratch = await expectOk('setup', 'POST', `/collections/${desk}/games`, { body: {} });
    const first = noted && await expectOk('setup', 'POST', `/games/${noted.id}/nodes`, { body: { parentId: null, from: 'e2', to: 'e4' } });
    const firstId = first?.changes?.added?.[0]?.id;
    if (!firstId || !scratch) return;
    for (let i = 0; running(); i++) {
      const roll = Math.random();
      if (roll < 0.35) await expectOk('moves', 'GET', `/games/${pick(ids)}/moves`);
      else if (roll < 0.5) await expectOk('list', 'GET', `/collections/${library}/games?page=${1 + Math.floor(Math.random() * 40)}`);
      else if (roll < 0.65) await expectOk('search', 'GET', `/collections/${library}/games?search=${encodeURIComponent(pick(words))}`);
      else if (roll < 0.75) await expectOk('me', 'GET', '/auth/me');
      else if (roll < 0.85) await expectOk('comment', 'PATCH', `/games/${noted.id}/nodes/${firstId}`, { body: { commentAfter: `worker ${n} pass ${i}` } });
      else if (roll < 0.9) await expectOk('header', 'PATCH', `/games/${noted.id}`, { body: { white: `Worker ${n} ${i}` } });
      else {
        const added = await expectOk('add move', 'POST', `/games/${scratch.id}/nodes`, { body: { parentId: null, from: 'd2', to: 'd4' } });
        const node = added?.changes?.added?.[0]?.id;
        if (node) await expectOk('delete move', 'DELETE', `/games/${scratch.id}/nodes/${node}`);
      }
      if (pauseMs) await sleep(pauseMs);
    }
  };
  // The importer: a small file, different each time, into a new collection that is then removed;
  // then the History collection goes too.
  const importer = async () => {
    for (let round = 0; running(); round++) {
      const text = Buffer.concat([Buffer.from(`{round ${round}}\n`), execFileSync(chess, ['gen-corpus', '200', String(round + 1)])]);
      const made = await expectOk('import', 'POST', '/collections', { body: { name: `Import ${round}`, uses: [] } });
      if (made) {
        await importFile(made.id, text, `round-${round}.pgn`);
        await expectOk('import', 'DELETE', `/collections/${made.id}`);
      }
      const owned = await expectOk('history', 'GET', '/collections');
      for (const c of owned?.collections ?? owned ?? []) if (c.historyYear) await expectOk('history', 'DELETE', `/collections/${c.id}`);
      await sleep(Math.max(pauseMs, 1000));
    }
  };

  const samples = [sample(0)];
  const started = Date.now();
  const sampler = setInterval(() => {
    const s = sample((Date.now() - started) / 1000);
    samples.push(s);
    console.log(`${s.minute.toFixed(1)} min: rss ${s.rssMb.toFixed(1)} MB, open files ${s.openFiles}, ` +
      `db connections ${s.dbConnections}, db ${s.dbSizeMb.toFixed(1)} MB, ${s.requests} requests`);
  }, sampleSeconds * 1000);
  await Promise.all([...Array.from({ length: connections - 1 }, (_, n) => worker(n)), importer()]);
  clearInterval(sampler);
  samples.push(sample((Date.now() - started) / 1000));

  const warm = Math.max(1, samples.findIndex((s) => s.minute * 60 >= Math.max(60, seconds / 6)));
  const after = samples.slice(warm);
  const quarter = Math.max(1, Math.floor(after.length / 4));
  const mean = (list, field) => list.reduce((sum, s) => sum + s[field], 0) / list.length;
  const grew = (field) => mean(after.slice(-quarter), field) - mean(after.slice(0, quarter), field);
  const range = (field) => `${Math.min(...after.map((s) => s[field])).toFixed(1)} to ${Math.max(...after.map((s) => s[field])).toFixed(1)}`;
  const total = samples.at(-1).requests;
  console.log(`\n${seconds} s at ${connections} connections (pause ${pauseMs} ms): ${total} requests, ` +
    `${(total / seconds).toFixed(0)} req/s; ${[...counts].map(([k, v]) => `${k} ${v}`).join(', ')}`);
  console.log(`warm-up ends at ${samples[warm].minute.toFixed(1)} min; server peak (VmHWM) ${samples.at(-1).hwmMb.toFixed(1)} MB`);
  const verdicts = [
    ['resident memory', 'rssMb', bounds.rssMb, 'MB'],
    ['open files', 'openFiles', bounds.openFiles, ''],
    ['database connections', 'dbConnections', bounds.dbConnections, ''],
    ['database size', 'dbSizeMb', bounds.dbSizeMb, 'MB'],
  ];
  console.log(`largest relations at the end: ${sql(
    "SELECT string_agg(relname || ' ' || pg_size_pretty(pg_total_relation_size(oid)) || ' (' || n_live || ' rows)', ', ') FROM " +
    "(SELECT c.oid, c.relname, coalesce(s.n_live_tup, 0) AS n_live FROM pg_class c LEFT JOIN pg_stat_user_tables s ON s.relid = c.oid " +
    "WHERE c.relkind = 'r' ORDER BY pg_total_relation_size(c.oid) DESC LIMIT 6) t")}`);
  for (const [what, field, bound, unit] of verdicts) {
    const growth = grew(field);
    const ok = growth <= bound;
    if (!ok) exitCode = 1;
    console.log(`${ok ? 'ok' : 'FAILED'}: ${what} grew ${growth.toFixed(1)}${unit && ' ' + unit} after the warm-up ` +
      `(bound ${bound}${unit && ' ' + unit}; samples ${range(field)})`);
  }
  if (failureCount) {
    exitCode = 1;
    console.log(`FAILED: ${failureCount} answers were not 2xx, the first:\n  ${failures.join('\n  ')}`);
  } else console.log('ok: every answer was 2xx');
} catch (e) {
  console.error(e);
  exitCode = 1;
} finally {
  agent.destroy();
  child.stdin.end('shutdown\n');
  await new Promise((done) => (child.exitCode === null ? child.on('exit', done) : done()));
  if (exitCode) console.log(`server log: ${readFileSync(join(work, 'server.err'), 'utf8').split('\n').slice(-20).join('\n')}`);
  rmSync(work, { recursive: true, force: true });
}
process.exit(exitCode);
