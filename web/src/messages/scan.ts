// Linear scanners for the bracket patterns of Markdown images and links. The obvious regular
// expressions retry from every "[" of an unclosed run and scan to the end each time, which is
// quadratic: a body of a megabyte of "[" would freeze the page. These return the same matches
// (leftmost, not overlapping) in one pass.

/** Next index at or after `from` of a character matching `pattern`; repeated calls with growing
 * `from` reuse the last answer, so a series of lookups costs one pass over the text. */
class NextFinder {
  readonly #text: string;
  readonly #pattern: RegExp;
  #from = 0;
  #at = -2; // not yet looked up

  constructor(text: string, characterClass: string) {
    this.#text = text;
    this.#pattern = new RegExp(characterClass, "g");
  }

  find(from: number): number {
    if (this.#at !== -2 && from >= this.#from && (this.#at === -1 || this.#at >= from)) return this.#at;
    this.#pattern.lastIndex = from;
    const m = this.#pattern.exec(this.#text);
    this.#from = from;
    this.#at = m ? m.index : -1;
    return this.#at;
  }
}

export interface BracketMatch {
  /** First index of the match and the index after it. */
  start: number;
  end: number;
  /** The text between the brackets. */
  label: string;
  /** The text between the parentheses. */
  target: string;
}

export interface BracketPattern {
  /** An exclamation mark before the opening bracket ("![...](...)"). */
  bang: boolean;
  /** The bracketed text must not be empty. */
  labelRequired: boolean;
  /** The parenthesised text must not be empty. */
  targetRequired: boolean;
}

/**
 * Matches of `!?\[([^\]]*)\]\(([^)]*)\)` (with `+` for a required part), left to right.
 * Neither part may hold its own closing character, so for a given opening bracket the only
 * candidate closing bracket is the first one after it, and every opening bracket before that
 * closing bracket shares its fate.
 */
export function* bracketMatches(text: string, pattern: BracketPattern): Generator<BracketMatch> {
  const opener = pattern.bang ? "![" : "[";
  const closeBracket = new NextFinder(text, "\\]");
  const closeParen = new NextFinder(text, "\\)");
  let from = 0;
  while (from < text.length) {
    const start = text.indexOf(opener, from);
    if (start < 0) return;
    const labelStart = start + opener.length;
    const bracket = closeBracket.find(labelStart);
    if (bracket < 0) return;
    if (text.charCodeAt(bracket + 1) !== 0x28 /* ( */ || (pattern.labelRequired && bracket === labelStart)) {
      from = bracket + 1;
      continue;
    }
    const paren = closeParen.find(bracket + 2);
    if (paren < 0) return; // no later opening can find a closing parenthesis either
    if (pattern.targetRequired && paren === bracket + 2) {
      from = bracket + 1;
      continue;
    }
    yield { start, end: paren + 1, label: text.slice(labelStart, bracket), target: text.slice(bracket + 2, paren) };
    from = paren + 1;
  }
}

/** The text with every match replaced by `replace(match)`. */
export function replaceBracketMatches(
  text: string,
  pattern: BracketPattern,
  replace: (m: BracketMatch) => string,
): string {
  let out = "";
  let last = 0;
  for (const m of bracketMatches(text, pattern)) {
    out += text.slice(last, m.start) + replace(m);
    last = m.end;
  }
  return last === 0 ? text : out + text.slice(last);
}

export interface ImageReference {
  start: number;
  end: number;
  alt: string;
  target: string;
}

/**
 * Image references as the extraction reads them, the matches of
 * `!\[([^\]]*)\]\(([^\s)]+)(?:\s+["'][^)]*["'])?\)`: a target without whitespace or ")" and an
 * optional quoted title. Every lookup goes through a finder, so the scan stays linear even when
 * many openings share one long target, whitespace run or title.
 */
export function* imageReferences(text: string): Generator<ImageReference> {
  const closeBracket = new NextFinder(text, "\\]");
  const targetEnd = new NextFinder(text, "[\\s)]");
  const nonSpace = new NextFinder(text, "\\S");
  const closeParen = new NextFinder(text, "\\)");
  let from = 0;
  while (from < text.length) {
    const start = text.indexOf("![", from);
    if (start < 0) return;
    const bracket = closeBracket.find(start + 2);
    if (bracket < 0) return;
    from = bracket + 1;
    if (text.charCodeAt(bracket + 1) !== 0x28 /* ( */) continue;
    const targetStart = bracket + 2;
    const t = targetEnd.find(targetStart);
    if (t < 0) return; // the target runs to the end: nothing after can close either
    if (t === targetStart) continue;
    let end: number;
    if (text.charCodeAt(t) === 0x29 /* ) */) {
      end = t + 1;
    } else {
      const quote = nonSpace.find(t);
      if (quote < 0) return;
      const q = text.charCodeAt(quote);
      if (q !== 0x22 && q !== 0x27) continue;
      const paren = closeParen.find(quote + 1);
      if (paren < 0) return;
      const last = text.charCodeAt(paren - 1);
      if (paren - 1 < quote + 1 || (last !== 0x22 && last !== 0x27)) continue;
      end = paren + 1;
    }
    yield { start, end, alt: text.slice(start + 2, bracket), target: text.slice(targetStart, t) };
    from = end;
  }
}
