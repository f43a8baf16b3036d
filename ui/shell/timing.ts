// Named moments of an opening, for the benchmark to read from the page's timeline. Each name is
// kept once (the newest), so that a long session does not pile them up.

export function markMoment(name: string): void {
  if (typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  performance.clearMarks(name);
  performance.mark(name);
}
