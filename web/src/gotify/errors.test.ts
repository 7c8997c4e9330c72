import { describe, expect, it } from "vitest";
import { redactToken } from "./errors";

const V3 = "gtfyc.ifkgJ4p7RB7TFXjVTcKgBQ9MBJFkDA34VbDtK7sPq70";
const V2 = "Ck1Z3y4rM.YtBKq";

describe("redactToken", () => {
  it.each([
    ["a header dump", `bad header X-Gotify-Key: ${V3}`, V3, "bad header X-Gotify-Key: <token>"],
    ["quoted, twice", `"${V2}" and '${V2}'`, V2, `"<token>" and '<token>'`],
    ["in a query", `GET /stream?token=${V2}&x=1`, V2, "GET /stream?token=<token>&x=1"],
    ["at a sentence's end", `refused ${V2}.`, V2, "refused <token>."],
    ["the whole text", V3, V3, "<token>"],
    ["a one-letter token inside words", "stream closed (code 1006: s)", "s", "stream closed (code 1006: <token>)"],
    ["a short token that is part of a longer one", `${V2}x ${V2}-y a.${V2}`, V2, `${V2}x ${V2}-y a.${V2}`],
    ["a dotted token's dots are not a pattern", "Ck1Z3y4rMxYtBKq", V2, "Ck1Z3y4rMxYtBKq"],
    ["an empty token", "stream", "", "stream"],
  ])("%s", (_, text, token, redacted) => {
    expect(redactToken(text, token)).toBe(redacted);
  });
});
