// The two inline scripts of index.html, run as the page runs them (jsdom), with a scripted host
// bridge and a hand-driven clock.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { JSDOM, type DOMWindow } from 'jsdom';
import { describe, expect, it } from 'vitest';

const html = readFileSync(resolve(__dirname, 'index.html'), 'utf8');

interface Status {
  phase: string;
  firstRun: boolean;
}
type Script = (ms: number) => Status | Error;

interface PageOptions {
  storage?: Record<string, string>;
  navigatorLanguage?: string;
  bridge?: Script;
  prefersDark?: boolean;
}

function openPage(options: PageOptions) {
  let now = 1_000_000;
  const start = now;
  let timers: { at: number; fn: () => void }[] = [];
  let calls = 0;
  const dom = new JSDOM(html, {
    runScripts: 'dangerously',
    url: 'http://127.0.0.1/',
    beforeParse(window: DOMWindow) {
      for (const [k, v] of Object.entries(options.storage ?? {})) window.localStorage.setItem(k, v);
      Object.defineProperty(window.navigator, 'language', { value: options.navigatorLanguage ?? 'en-US' });
      window.matchMedia = ((q: string) => ({
        matches: q.includes('dark') && !!options.prefersDark,
      })) as unknown as typeof window.matchMedia;
      window.Date.now = () => now;
      window.setTimeout = ((fn: () => void, ms: number) => {
        timers.push({ at: now + ms, fn });
        return timers.length;
      }) as unknown as typeof window.setTimeout;
      if (options.bridge) {
        const script = options.bridge;
        (window as unknown as { __VESKLAR__: unknown }).__VESKLAR__ = {
          core: {
            invoke(name: string) {
              calls++;
              if (name !== 'local_backend_status') return Promise.reject(`Command ${name} not found`);
              const answer = script(now - start);
              return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer);
            },
          },
        };
      }
    },
  });
  const doc = dom.window.document;
  const flush = () => new Promise((r) => setImmediate(r));
  return {
    doc,
    calls: () => calls,
    text: () => doc.getElementById('vk-boot-text')?.textContent,
    hint: () => doc.getElementById('vk-boot-hint')?.textContent,
    async advanceTo(ms: number) {
      await flush();
      for (;;) {
        const due = timers.filter((t) => t.at <= start + ms).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.fn();
        await flush();
        await flush();
      }
      now = start + ms;
    },
  };
}

const en = {
  loading: 'Loading…',
  db: 'Starting the local database…',
  initdb: 'Setting up the local database…',
  convert: 'Converting the local database to UTF-8…',
  server: 'Starting the local server…',
  ready: 'Opening Vesklar…',
  firstHint: 'This is the first time: it can take a minute or two.',
  slowHint: "This is taking longer than usual: if the app didn't close properly, the database is recovering.",
  convertHint: "This can take a few minutes. Don't close the app.",
};

const phases =
  (list: [number, string][], firstRun = false): Script =>
  (ms) => {
    let phase = '';
    for (const [at, p] of list) if (ms >= at) phase = p;
    return { phase, firstRun };
  };

describe('start-up screen phases', () => {
  const cases: { name: string; script: Script; at: number; text: string; hint: string }[] = [
    {
      name: 'a normal restart stays on "Loading…"',
      script: phases([
        [0, 'starting'],
        [400, 'postgres'],
        [1200, 'server'],
        [1800, 'ready'],
      ]),
      at: 2900,
      text: en.loading,
      hint: '',
    },
    {
      name: 'a first run follows the phases at once with the first-run hint',
      script: phases(
        [
          [0, 'starting'],
          [400, 'initdb'],
        ],
        true,
      ),
      at: 1000,
      text: en.initdb,
      hint: en.firstHint,
    },
    {
      name: 'a first run shows "ready" with an empty hint',
      script: phases(
        [
          [0, 'initdb'],
          [1000, 'ready'],
        ],
        true,
      ),
      at: 1600,
      text: en.ready,
      hint: '',
    },
    {
      name: 'a conversion shows at any time with its hint',
      script: phases([[0, 'convert']]),
      at: 600,
      text: en.convert,
      hint: en.convertHint,
    },
    {
      name: 'after 3 s a known phase shows without a hint',
      script: phases([[0, 'server']]),
      at: 3600,
      text: en.server,
      hint: '',
    },
    {
      name: 'a start still in postgres after 25 s gets the slow-start hint',
      script: phases([[0, 'postgres']]),
      at: 25_000,
      text: en.db,
      hint: en.slowHint,
    },
    {
      name: 'the failure phase never replaces the current text',
      script: phases([
        [0, 'server'],
        [4000, 'failed'],
      ]),
      at: 6000,
      text: en.server,
      hint: '',
    },
    {
      name: 'a refused status call leaves the lines as they are',
      script: () => new Error('Command local_backend_status not allowed by ACL'),
      at: 5000,
      text: en.loading,
      hint: '',
    },
  ];
  it.each(cases)('$name', async ({ script, at, text, hint }) => {
    const page = openPage({ bridge: script });
    await page.advanceTo(at);
    expect(page.text()).toBe(text);
    expect(page.hint()).toBe(hint);
  });

  it('polls every 500 ms after each answer and stops once the interface has rendered', async () => {
    const page = openPage({ bridge: phases([[0, 'starting']]) });
    await page.advanceTo(2000);
    expect(page.calls()).toBe(5);
    page.doc.getElementById('root')!.innerHTML = '<main></main>';
    await page.advanceTo(5000);
    expect(page.calls()).toBe(5);
  });

  it('in a plain browser shows only the loading text, without hint or polling', async () => {
    const page = openPage({ navigatorLanguage: 'es-ES' });
    await page.advanceTo(5000);
    expect(page.text()).toBe('Cargando…');
    expect(page.doc.getElementById('vk-boot-hint')).toBeNull();
  });
});

describe('start-up screen language', () => {
  it.each([
    { stored: 'pt-BR', text: 'Carregando…', dir: null },
    { stored: 'de', text: 'Carregant…', dir: null },
    { stored: 'ar', text: 'جارٍ التحميل…', dir: 'rtl' },
    { stored: undefined, text: 'Загрузка…', dir: null },
  ])('stored $stored', async ({ stored, text, dir }) => {
    const page = openPage({
      storage: stored ? { i18nextLng: stored } : {},
      navigatorLanguage: 'ru-RU',
      bridge: phases([[0, 'starting']]),
    });
    await page.advanceTo(100);
    expect(page.text()).toBe(text);
    expect(page.doc.getElementById('vk-boot')!.getAttribute('dir')).toBe(dir);
  });
});

describe('theme script', () => {
  it.each([
    { name: 'stored theme', storage: { ee_prefs: '{"theme":"dark"}' }, dark: false, theme: 'dark' },
    { name: 'no session is light', storage: {}, dark: true, theme: 'light' },
    { name: 'a session follows the system', storage: { token: 'x' }, dark: true, theme: 'dark' },
    {
      name: 'system preference light',
      storage: { ee_prefs: '{"theme":"system"}' },
      dark: false,
      theme: 'light',
    },
  ] as { name: string; storage: Record<string, string>; dark: boolean; theme: string }[])(
    '$name',
    ({ storage, dark, theme }) => {
      const page = openPage({ storage, prefersDark: dark });
      expect(page.doc.documentElement.getAttribute('data-theme')).toBe(theme);
      const colours = [...page.doc.querySelectorAll('meta[name="theme-color"]')].map((m) =>
        m.getAttribute('content'),
      );
      expect(colours).toEqual(theme === 'dark' ? ['#1e293b', '#1e293b'] : ['#ffffff', '#ffffff']);
    },
  );

  it('falls back to dark when the stored record cannot be read', () => {
    const page = openPage({ storage: { ee_prefs: '{oops' } });
    expect(page.doc.documentElement.getAttribute('data-theme')).toBe('dark');
  });
});
