// Guards in front of the Markdown renderer. Its parser is linear for ordinary text but not for
// crafted input: nesting costs quadratic time and, deep enough, overflows the stack; long runs of
// emphasis delimiters and setext headings are quadratic too, and a table pads every row to its
// header's width, so a short body can hold millions of cells. Bodies past these limits are shown
// as plain text.
//
// Measured (Node 20 / V8, jsdom, React render into a detached element, warm), without the guards:
//   ordinary prose           10,000 chars      ~15 ms
//   links                    14,000 chars     ~125 ms
//   a 1,000-row table         6,000 chars     ~200 ms (12,000 chars: ~450 ms)
//   "*a" x 2,000 / x 5,000    4,000 / 10,000  ~130 / ~300 ms (x 20,000: ~8 s)
//   "- " x 1,000 / x 2,000    2,000 / 4,000   ~250 / ~900 ms; x 4,000 overflows the stack
//   "> " x 2,000              4,000 chars     ~180 ms; x 4,000 overflows the stack
//   "[" x 2,500 ... "](b)"   10,000 chars     ~900 ms
//   "a\n=\n" x 1,200 / x 2,400  4,800 / 9,600  ~260 / ~1,600 ms (per heading alike in quotes,
//                                              lists, with blank lines or "-" underlines)
//   "a|" x 1,250, "-|" x 1,250, "a\n" x 2,400 (9,802 chars, 3 million cells)   ~48 s
//   the same at 300 columns and rows, in a quote or a list item (2,406 chars)   ~2 s
// In the program's own web view (WebKitGTK, production React; bench/markdown), unguarded:
// "> " x 5,000 takes about 1 s, "- " x 3,000 6 s, "*a" x 10,000 1.5 to 2.5 s, nested brackets
// x 3,000 0.3 to 0.7 s, the 3-million-cell table 18 s, "a\n=\n" x 2,400 1.3 s. With the limits
// below the worst accepted body measured there is a 1,100-row table just under the length limit,
// ~140 ms. On a loaded machine, where that table took 215 to 250 ms, a one-column table at the
// cell limit took 210 to 300 ms, 1,250 two-column rows ~200 ms and 500 setext headings of any
// shape above 100 to 210 ms. 10,000 characters of prose take ~15 ms, 1,000 emphasis pairs ~40 ms,
// and a rejected body costs one linear scan.

/** Bodies longer than this (UTF-16 code units) are shown as plain text. */
export const MARKDOWN_MAX_LENGTH = 10_000;
/** Block containers opened on one line (">", list markers), or open brackets at once. */
export const MARKDOWN_MAX_NESTING = 32;
/** Emphasis and strike-through delimiter characters in one body. */
export const MARKDOWN_MAX_DELIMITERS = 2_000;
/** Cells of one table: its columns times its rows, the header included (rows are padded). */
export const MARKDOWN_MAX_TABLE_CELLS = 2_500;
/** Setext heading underlines ("=" or "-" lines under a paragraph line) in one body. */
export const MARKDOWN_MAX_SETEXT_HEADINGS = 500;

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

const BLANK = -1;
const OTHER = 0;
const UNDERLINE = -2;

/**
 * One line after its quote markers and indentation: BLANK, UNDERLINE (only "=" or only "-"),
 * a table delimiter row (only "|", "-", ":" and blanks, with a "|" and a "-") as its cell count,
 * or OTHER.
 */
function lineKind(text: string, start: number, end: number): number {
  let i = start;
  while (i < end) {
    const c = text.charCodeAt(i);
    if (c !== 32 && c !== 9 && c !== 62) break;
    i++;
  }
  if (i === end) return BLANK;
  const first = text.charCodeAt(i);
  if (first === 61 || first === 45) {
    let j = i;
    while (j < end && text.charCodeAt(j) === first) j++;
    while (j < end && (text.charCodeAt(j) === 32 || text.charCodeAt(j) === 9)) j++;
    if (j === end) return UNDERLINE;
  }
  let cells = 0;
  let inCell = false;
  let pipe = false;
  let dash = false;
  for (let j = i; j < end; j++) {
    const c = text.charCodeAt(j);
    if (c === 124) {
      pipe = true;
      inCell = false;
    } else if (c === 45 || c === 58) {
      if (c === 45) dash = true;
      if (!inCell) cells++;
      inCell = true;
    } else if (c !== 32 && c !== 9) {
      return OTHER;
    }
  }
  return pipe && dash ? cells : OTHER;
}

/** Whether the renderer could be made slow or to overflow by this body. */
export function exceedsMarkdownLimits(text: string): boolean {
  if (text.length > MARKDOWN_MAX_LENGTH) return true;
  let delimiters = 0;
  let brackets = 0;
  let lineStart = 0;
  // The table being read (0 columns outside one): every line up to a blank one is a row of it.
  let columns = 0;
  let rows = 0;
  let setext = 0;
  // The line before could be a paragraph's last line (not blank, not an underline taken).
  let afterText = false;
  for (let i = 0; i <= text.length; i++) {
    const c = i < text.length ? text.charCodeAt(i) : 10;
    if (c === 10 || c === 13) {
      if (lineNesting(text, lineStart, i) > MARKDOWN_MAX_NESTING) return true;
      const kind = lineKind(text, lineStart, i);
      if (kind === BLANK) columns = 0;
      else if (columns > 0) rows++;
      else if (kind > 0 && afterText) {
        columns = kind;
        rows = 1;
      }
      if (columns * rows > MARKDOWN_MAX_TABLE_CELLS) return true;
      const underline: boolean = kind === UNDERLINE && afterText;
      if (underline && ++setext > MARKDOWN_MAX_SETEXT_HEADINGS) return true;
      afterText = kind !== BLANK && !underline;
      if (c === 13 && i + 1 < text.length && text.charCodeAt(i + 1) === 10) i++;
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
