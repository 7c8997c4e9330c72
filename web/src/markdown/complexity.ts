// Guards in front of the Markdown renderer. Its parser is linear for ordinary text but not for
// crafted input: nesting costs quadratic time and, deep enough, overflows the stack; long runs of
// emphasis delimiters are quadratic too. Bodies past these limits are shown as plain text.
//
// Measured (Node 20 / V8, jsdom, React render into a detached element, warm), without the guards:
//   ordinary prose           10,000 chars      ~15 ms
//   links                    14,000 chars     ~125 ms
//   a 1,000-row table         6,000 chars     ~200 ms (12,000 chars: ~450 ms)
//   "*a" x 2,000 / x 5,000    4,000 / 10,000  ~130 / ~300 ms (x 20,000: ~8 s)
//   "- " x 1,000 / x 2,000    2,000 / 4,000   ~250 / ~900 ms; x 4,000 overflows the stack
//   "> " x 2,000              4,000 chars     ~180 ms; x 4,000 overflows the stack
//   "[" x 2,500 ... "](b)"   10,000 chars     ~900 ms
// In the program's own web view (WebKitGTK, production React; bench/markdown), unguarded:
// "> " x 5,000 takes about 1 s, "- " x 3,000 6 s, "*a" x 10,000 1.5 to 2.5 s, nested brackets
// x 3,000 0.3 to 0.7 s. With the limits below the worst accepted body measured there is a 1,100-row table just
// under the length limit, ~140 ms; 10,000 characters of prose take ~15 ms, 1,000 emphasis pairs
// ~40 ms, and a rejected body costs one linear scan.

/** Bodies longer than this (UTF-16 code units) are shown as plain text. */
export const MARKDOWN_MAX_LENGTH = 10_000;
/** Block containers opened on one line (">", list markers), or open brackets at once. */
export const MARKDOWN_MAX_NESTING = 32;
/** Emphasis and strike-through delimiter characters in one body. */
export const MARKDOWN_MAX_DELIMITERS = 2_000;

const ordered = /^\d{1,9}[.)]$/;

/** Container markers at the start of one line (`> - 1. > x` gives 4). */
function lineNesting(text: string, start: number, end: number): number {
  let depth = 0;
  let i = start;
  while (i < end) {
    const c = text.charCodeAt(i);
    if (c === 32 || c === 9) {
      i++;
      continue;
    }
    if (c === 62 /* > */) {
      depth++;
      i++;
      continue;
    }
    // A list marker: "-", "*", "+" or up to nine digits and "." or ")", then a blank.
    let j = i;
    if (c === 45 || c === 42 || c === 43) j = i + 1;
    else {
      while (j < end && j - i < 10 && text.charCodeAt(j) >= 48 && text.charCodeAt(j) <= 57) j++;
      if (j === i || j >= end || !ordered.test(text.slice(i, j + 1))) break;
      j++;
    }
    const next = j < end ? text.charCodeAt(j) : -1;
    if (next !== 32 && next !== 9) break;
    depth++;
    i = j;
  }
  return depth;
}

/** Whether the renderer could be made slow or to overflow by this body. */
export function exceedsMarkdownLimits(text: string): boolean {
  if (text.length > MARKDOWN_MAX_LENGTH) return true;
  let delimiters = 0;
  let brackets = 0;
  let lineStart = 0;
  for (let i = 0; i <= text.length; i++) {
    const c = i < text.length ? text.charCodeAt(i) : 10;
    if (c === 10 || c === 13) {
      if (lineNesting(text, lineStart, i) > MARKDOWN_MAX_NESTING) return true;
      lineStart = i + 1;
    } else if (c === 42 || c === 95 || c === 126) {
      if (++delimiters > MARKDOWN_MAX_DELIMITERS) return true;
    } else if (c === 91) {
      if (++brackets > MARKDOWN_MAX_NESTING) return true;
    } else if (c === 93 && brackets > 0) {
      brackets--;
    }
  }
  return false;
}
