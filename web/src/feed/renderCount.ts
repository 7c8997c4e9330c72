// A row render counter for tests and benchmarks: they set `globalThis.__nimbrelFeedRenders` to
// `{ rows: 0 }` and read it back. Without that object nothing is counted.
interface RenderCounts {
  rows: number;
}

export function countRowRender(): void {
  const counts = (globalThis as { __nimbrelFeedRenders?: RenderCounts }).__nimbrelFeedRenders;
  if (counts) counts.rows++;
}
