// The theme and accent colour the preferences drive, and the system text correction switch.
import { ACCENT_PALETTES, type Prefs } from './prefs';

const prefersDark = () => globalThis.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false;

export function effectiveTheme(theme: Prefs['theme']): 'light' | 'dark' {
  return theme === 'system' ? (prefersDark() ? 'dark' : 'light') : theme;
}

export function applyTheme(theme: Prefs['theme'], palette: string): void {
  const root = document.documentElement;
  const effective = effectiveTheme(theme);
  root.setAttribute('data-theme', effective);
  const accent = ACCENT_PALETTES[palette as keyof typeof ACCENT_PALETTES] ?? ACCENT_PALETTES.blue;
  root.style.setProperty('--color-accent', accent[effective]);
  const surface = getComputedStyle(root).getPropertyValue('--color-surface').trim().split(/\s+/).map(Number);
  if (surface.length === 3 && surface.every(Number.isFinite)) {
    const hex = '#' + surface.map((n) => Math.round(n).toString(16).padStart(2, '0')).join('');
    for (const meta of document.querySelectorAll('meta[name="theme-color"]'))
      meta.setAttribute('content', hex);
  }
}

export function watchSystemTheme(onChange: () => void): () => void {
  const query = globalThis.matchMedia?.('(prefers-color-scheme: dark)');
  if (!query) return () => {};
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

const TEXT_INPUTS =
  'input:not([type]), input[type=text], input[type=search], input[type=email], input[type=url], textarea, [contenteditable]:not([contenteditable=false])';
const ATTRS = ['spellcheck', 'autocorrect', 'autocapitalize'] as const;

function disable(el: Element) {
  if (el.hasAttribute('data-vk-noac')) return;
  const previous = Object.fromEntries(ATTRS.map((a) => [a, el.getAttribute(a)]));
  el.setAttribute('data-vk-noac', JSON.stringify(previous));
  el.setAttribute('spellcheck', 'false');
  el.setAttribute('autocorrect', 'off');
  el.setAttribute('autocapitalize', 'off');
}

function restore(el: Element) {
  const saved = el.getAttribute('data-vk-noac');
  if (saved === null) return;
  let previous: Record<string, string | null> = {};
  try {
    previous = JSON.parse(saved) as Record<string, string | null>;
  } catch {
    /* restore to "absent" */
  }
  for (const a of ATTRS) {
    const v = previous[a];
    if (typeof v === 'string') el.setAttribute(a, v);
    else el.removeAttribute(a);
  }
  el.removeAttribute('data-vk-noac');
}

// While autocorrect is off every text input, including later ones, has the system's corrections off.
export function applyAutocorrect(on: boolean, root: ParentNode = document): () => void {
  if (on) {
    root.querySelectorAll('[data-vk-noac]').forEach(restore);
    return () => {};
  }
  root.querySelectorAll(TEXT_INPUTS).forEach(disable);
  const observer = new MutationObserver((records) => {
    for (const r of records)
      for (const node of r.addedNodes)
        if (node instanceof Element) {
          if (node.matches(TEXT_INPUTS)) disable(node);
          node.querySelectorAll(TEXT_INPUTS).forEach(disable);
        }
  });
  observer.observe(root as Node, { childList: true, subtree: true });
  return () => observer.disconnect();
}
