// Timings the benchmarks read from the page (`performance.getEntriesByName`).
export const markNow = (): number => performance.now();

export function measureSince(name: string, start: number): void {
  performance.measure(name, { start, end: performance.now() });
}
