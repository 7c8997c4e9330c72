// A row render counter for tests and benchmarks: they set `globalThis.__nimbrelFeedRenders` to
// `{ rows: 0 }` and read it back. Without that object nothing is counted.
interface RenderCounts {
  rows: number;
  /** When present, the message id of each row rendered. */
  ids?: number[];
}

export function countRowRender(id: number): void {
  const counts = (globalThis as { __nimbrelFeedRenders?: RenderCounts }).__nimbrelFeedRenders;
  if (!counts) return;
  counts.rows++;
  counts.ids?.push(id);
}
