// Moves reach the user in the notation they chose (letters or figurines) only when every screen
// writes them through the notation's own functions: userSan, sanInText or the Figurine view.
// A stored SAN put straight into a text or an element would show English letters regardless.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const ui = resolve(__dirname, '..');
const SKIPPED = new Set(['node_modules', 'dist', 'e2e', 'chess']);

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return SKIPPED.has(name) ? [] : sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

// `${node.moveSan}` or `${move.san}` in a template, or {node.moveSan} / {move.san} as an element's child.
const RAW_SAN = /\$\{[\w.?!]*\.(?:moveSan|san)\}|[>}\s]\{[\w.?!]*\.(?:moveSan|san)\}/;

export function rawSanLines(text: string): number[] {
  return text.split('\n').flatMap((line, i) => (RAW_SAN.test(line) ? [i + 1] : []));
}

describe('moves written for the user', () => {
  it.each([
    ['const label = `${n.moveNumber}. ${n.moveSan}`;', [1]],
    ['return <span>{node.moveSan}</span>;', [1]],
    ['const label = `${n.moveNumber}. ${sanInText(n.moveSan, notation)}`;', []],
    ['<Figurine san={node.moveSan} notation={notation} />', []],
    ['if (child.moveSan === move.san) return child;', []],
    ['<strong>{r.san}</strong> {r.names}', [1]],
    ['const title = `Idea: ${m.san}`;', [1]],
    ['<Figurine san={r.san} notation={notation} />', []],
  ])('%s → lines %j', (text, lines) => {
    expect(rawSanLines(text)).toEqual(lines);
  });

  it('go through the notation everywhere in the interface', () => {
    const offenders = sources(ui).flatMap((file) =>
      rawSanLines(readFileSync(file, 'utf8')).map((line) => `${relative(ui, file)}:${line}`),
    );
    expect(offenders).toEqual([]);
  });
});
