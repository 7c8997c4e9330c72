import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { toBase64 } from "./base64";
import { deferred, FakeNative, settle } from "./fakeNative";
import { fetch } from "./http";

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative();
  native.on("plugin:http|fetch", () => 5);
});
afterEach(() => native.uninstall());

const utf8 = (text: string) => new TextEncoder().encode(text);
const bytesOf = (base64: string) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
const head = (over: object = {}) => ({
  status: 200,
  statusText: "OK",
  url: "https://gotify.example/version",
  headers: [],
  rid: 6,
  ...over,
});

/** Serves the response head, then the body as the given Base64 chunks (the last one done). */
function serve(response: object, chunks: string[] = [""]) {
  native.on("plugin:http|fetch_send", () => head(response));
  let next = 0;
  native.on("plugin:http|fetch_read_body", () => ({ chunk: chunks[next], done: ++next === chunks.length }));
}

describe("the request", () => {
  const url = "https://gotify.example/message/12";
  it.each([
    [
      "headers exactly as given, an empty Origin included",
      () => fetch(url, { headers: { "X-Gotify-Key": "tok", Accept: "application/json", Origin: "" } }),
      {
        method: "GET",
        url,
        headers: [
          ["X-Gotify-Key", "tok"],
          ["Accept", "application/json"],
          ["Origin", ""],
        ],
        data: null,
      },
    ],
    [
      "header pairs and a standard method in lower case",
      () =>
        fetch(new URL(url), {
          method: "delete",
          headers: [
            ["Origin", ""],
            ["X-Gotify-Key", "tok"],
          ],
        }),
      {
        method: "DELETE",
        url,
        headers: [
          ["Origin", ""],
          ["X-Gotify-Key", "tok"],
        ],
        data: null,
      },
    ],
    [
      "a method of its own, kept as written",
      () => fetch(url, { method: "patch" }),
      { method: "patch", url, headers: [], data: null },
    ],
    [
      "a text body as UTF-8 Base64 with the content type fetch would add",
      () => fetch(url, { method: "POST", body: "héllo" }),
      { method: "POST", url, headers: [["Content-Type", "text/plain;charset=UTF-8"]], data: toBase64(utf8("héllo")) },
    ],
    [
      "a named content type is not doubled",
      () => fetch(url, { method: "POST", body: "{}", headers: { "content-type": "application/json" } }),
      { method: "POST", url, headers: [["content-type", "application/json"]], data: "e30=" },
    ],
    [
      "a Request's method, headers and body",
      () => fetch(new Request(url, { method: "PUT", body: "x", headers: { "X-A": "1" } })),
      {
        method: "PUT",
        url,
        headers: [
          ["content-type", "text/plain;charset=UTF-8"],
          ["x-a", "1"],
        ],
        data: "eA==",
      },
    ],
  ])("%s", async (_, call, clientConfig) => {
    serve({ status: 204, statusText: "No Content" });
    await call();
    expect(native.argsOf("plugin:http|fetch")).toEqual([{ clientConfig }]);
  });

  it("sends every byte value of a binary body", async () => {
    serve({ status: 204 });
    const body = Uint8Array.from({ length: 256 }, (_, i) => i);
    await fetch(url, { method: "POST", body });
    expect(bytesOf(native.argsOf("plugin:http|fetch")[0].clientConfig.data)).toEqual(body);
  });
});

describe("the response", () => {
  it("has the native status, headers and final URL and the body joined from its chunks", async () => {
    const json = utf8('{"messages":[{"id":1,"title":"Café ☕"}]}');
    // Split inside the multi-byte characters, with an empty chunk between.
    const cuts = [json.slice(0, 33), json.slice(33, 33), json.slice(33, 37), json.slice(37)];
    serve(
      {
        status: 200,
        statusText: "OK",
        url: "https://gotify.example/base/message?limit=50",
        headers: [
          ["Content-Type", "application/json"],
          ["X-Multi", "a"],
          ["X-Multi", "b"],
        ],
        rid: 31,
      },
      cuts.map(toBase64),
    );
    const response = await fetch("https://gotify.example/message?limit=50");
    expect([response.status, response.statusText, response.ok, response.url]).toEqual([
      200,
      "OK",
      true,
      "https://gotify.example/base/message?limit=50",
    ]);
    expect(response.headers.get("content-type")).toBe("application/json");
    expect(response.headers.get("x-multi")).toBe("a, b");
    expect(await response.json()).toEqual({ messages: [{ id: 1, title: "Café ☕" }] });
    expect(native.argsOf("plugin:http|fetch_send")).toEqual([{ rid: 5 }]);
    expect(native.argsOf("plugin:http|fetch_read_body")).toEqual(Array(4).fill({ rid: 31 }));
  });

  it("keeps an error status and its body for the caller", async () => {
    serve({ status: 401, statusText: "Unauthorized" }, [toBase64(utf8('{"error":"Unauthorized"}'))]);
    const response = await fetch("https://gotify.example/version");
    expect([response.status, response.ok, await response.text()]).toEqual([401, false, '{"error":"Unauthorized"}']);
  });

  it.each([204, 205, 304])("has no body for %i and releases the native one", async (status) => {
    serve({ status, rid: 9 });
    const response = await fetch("https://gotify.example/message/3", { method: "DELETE" });
    expect([response.status, response.body]).toEqual([status, null]);
    await settle();
    expect(native.argsOf("plugin:http|fetch_cancel_body")).toEqual([{ rid: 9 }]);
    expect(native.argsOf("plugin:http|fetch_read_body")).toEqual([]);
  });

  // The server's own reason phrase, as it sent it: a Response takes bytes only.
  it.each([
    ["a localised phrase", "Доступ запрещён"],
    ["bytes that were not UTF-8", "Forbidden \ufffd"],
  ])("keeps the status and leaves out the reason of %s", async (_, statusText) => {
    serve({ status: 403, statusText }, [toBase64(utf8("no"))]);
    const response = await fetch("https://gotify.example/version");
    expect([response.status, response.statusText, await response.text()]).toEqual([403, "", "no"]);
  });

  it.each([101, 199, 600, 999])("rejects a status %i no response can carry and releases its body", async (status) => {
    serve({ status, rid: 12 });
    await expect(fetch("https://gotify.example/version")).rejects.toBe(`unsupported http status ${status}`);
    await settle();
    expect(native.argsOf("plugin:http|fetch_cancel_body")).toEqual([{ rid: 12 }]);
  });

  it("releases the native body when the page cancels the stream", async () => {
    serve({ rid: 8 }, [toBase64(utf8("a")), toBase64(utf8("b"))]);
    const response = await fetch("https://gotify.example/version");
    await response.body!.cancel();
    await settle();
    expect(native.argsOf("plugin:http|fetch_cancel_body")).toEqual([{ rid: 8 }]);
  });
});

describe("failures", () => {
  it.each([
    ["plugin:http|fetch", "url not allowed on the configured scope: ftp://gotify.example/"],
    ["plugin:http|fetch_send", "Could not resolve host: nowhere.invalid"],
  ])("a rejected %s rejects with the native text", async (cmd, text) => {
    native.on(cmd, () => {
      throw new Error(text);
    });
    await expect(fetch("https://gotify.example/version")).rejects.toBe(text);
  });

  it("a failed body read fails the body with the native text", async () => {
    native.on("plugin:http|fetch_send", () => head());
    native.on("plugin:http|fetch_read_body", () => {
      throw "body too large: 16777217 bytes (max 16777216)";
    });
    const response = await fetch("https://gotify.example/version");
    await expect(response.text()).rejects.toBe("body too large: 16777217 bytes (max 16777216)");
  });
});

describe("abort", () => {
  it("before the call sends nothing", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(fetch("https://gotify.example/version", { signal: controller.signal })).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(native.calls).toEqual([]);
  });

  it("while waiting for the response cancels the request at once and releases a late body", async () => {
    const sent = deferred<object>();
    native.on("plugin:http|fetch_send", () => sent.promise);
    const controller = new AbortController();
    const pending = fetch("https://gotify.example/version", { signal: controller.signal });
    await settle();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    await settle();
    expect(native.argsOf("plugin:http|fetch_cancel")).toEqual([{ rid: 5 }]);

    sent.resolve(head({ rid: 44 }));
    await settle();
    expect(native.argsOf("plugin:http|fetch_cancel_body")).toEqual([{ rid: 44 }]);
  });

  it("while reading the body fails the body and releases it", async () => {
    const chunk = deferred<object>();
    native.on("plugin:http|fetch_send", () => head({ rid: 7 }));
    native.on("plugin:http|fetch_read_body", () => chunk.promise);
    const controller = new AbortController();
    const response = await fetch("https://gotify.example/version", { signal: controller.signal });
    const text = response.text();
    await settle();
    controller.abort();
    await expect(text).rejects.toMatchObject({ name: "AbortError" });
    chunk.resolve({ chunk: toBase64(utf8("late")), done: true });
    await settle();
    expect(native.argsOf("plugin:http|fetch_cancel_body")).toEqual([{ rid: 7 }]);
  });
});
