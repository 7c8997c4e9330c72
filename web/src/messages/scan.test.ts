// The scanners against the regular expressions they replace, on many short random texts made of
// the characters that matter to those patterns.
import { describe, expect, it } from "vitest";
import { bracketMatches, imageReferences, replaceBracketMatches, type BracketPattern } from "./scan";
import { isImageLabelLine } from "./content";

function random(seed: number) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

function texts(pieces: string[], count: number, maxPieces: number, seed: number): string[] {
  const next = random(seed);
  const out: string[] = [];
  for (let i = 0; i < count; i++) {
    let text = "";
    const n = Math.floor(next() * (maxPieces + 1));
    for (let j = 0; j < n; j++) text += pieces[Math.floor(next() * pieces.length)];
    out.push(text);
  }
  return out;
}

const bracketPieces = ["!", "[", "]", "(", ")", "a", " ", "\n", '"', "'", "![", "](", "\u00a0"];
const samples = texts(bracketPieces, 20000, 12, 7);

const bracketCases: [string, BracketPattern, RegExp][] = [
  ["image, any target", { bang: true, labelRequired: false, targetRequired: false }, /!\[([^\]]*)\]\(([^)]*)\)/g],
  ["image, target required", { bang: true, labelRequired: false, targetRequired: true }, /!\[([^\]]*)\]\(([^)]+)\)/g],
  ["link, any parts", { bang: false, labelRequired: false, targetRequired: false }, /\[([^\]]*)\]\(([^)]*)\)/g],
  ["link, both parts required", { bang: false, labelRequired: true, targetRequired: true }, /\[([^\]]+)\]\(([^)]+)\)/g],
];

describe("bracket scanner", () => {
  it.each(bracketCases)("finds what the pattern finds: %s", (_name, pattern, regex) => {
    for (const text of samples) {
      const expected = [...text.matchAll(regex)].map((m) => [m.index, m.index + m[0].length, m[1], m[2]]);
      const actual = [...bracketMatches(text, pattern)].map((m) => [m.start, m.end, m.label, m.target]);
      expect(actual, JSON.stringify(text)).toEqual(expected);
      expect(replaceBracketMatches(text, pattern, (m) => `<${m.label}|${m.target}>`)).toBe(
        text.replace(regex, "<$1|$2>"),
      );
    }
  });

  it("finds the image references the extraction pattern finds, titles included", () => {
    const regex = /!\[([^\]]*)\]\(([^\s)]+)(?:\s+["'][^)]*["'])?\)/g;
    for (const text of samples) {
      const expected = [...text.matchAll(regex)].map((m) => [m.index, m.index + m[0].length, m[1], m[2]]);
      const actual = [...imageReferences(text)].map((m) => [m.start, m.end, m.alt, m.target]);
      expect(actual, JSON.stringify(text)).toEqual(expected);
    }
  });

  it("tells caption lines apart as the caption pattern does", () => {
    const regex = /^\s*[*_~`>#-]*\s*(?:cover(?:\s+image)?|image|poster|thumbnail|screenshot)\s*[*_~`]*\s*$/i;
    const pieces = [
      "cover",
      "Image",
      "POSTER",
      "thumbnail",
      "screenshot",
      " ",
      "\t",
      "*",
      "_",
      "~",
      "`",
      ">",
      "#",
      "-",
      "x",
      ":",
    ];
    for (const line of texts(pieces, 20000, 7, 11)) {
      expect(isImageLabelLine(line), JSON.stringify(line)).toBe(regex.test(line));
    }
  });
});
