// The main window's frame in the real program, in the desktop's light and dark colour schemes.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, repo, screenshot, eventually } from "./harness.mjs";

const shots = join(repo, "build/screenshots");
const homes = [];
after(() => homes.forEach((h) => h.remove()));

async function start({ dark }) {
  const home = makeHome();
  homes.push(home);
  if (dark) {
    // GTK's own settings file: what a desktop set to a dark scheme leaves for its programs.
    mkdirSync(join(home.config, "gtk-3.0"), { recursive: true });
    writeFileSync(join(home.config, "gtk-3.0/settings.ini"), "[Settings]\ngtk-application-prefer-dark-theme=1\n");
  }
  const app = launch(home);
  await app.ready("main");
  await app.ready("toast");
  // A first start opens the settings; closed, they leave the frame with its "not configured" view.
  await eventually(
    () =>
      app.eval(
        "main",
        `
    const close = [...document.querySelectorAll("button")]
      .find((b) => /^Close/.test(b.getAttribute("aria-label") ?? b.textContent.trim()));
    close?.click();
    return Boolean(close);`,
      ),
    { what: "the first-start settings" },
  );
  await eventually(
    () => app.eval("main", `return document.querySelector("main h3")?.textContent === "Connect to your Gotify server"`),
    { what: "the not-configured view" },
  );
  return app;
}

const look = (app) =>
  app.eval(
    "main",
    `
    await document.fonts.ready;
    const css = (el, prop) => getComputedStyle(el).getPropertyValue(prop).trim();
    const header = document.querySelector("header");
    const markAll = [...header.querySelectorAll("button")].find((b) => b.textContent === "Mark all read");
    return {
      theme: document.documentElement.dataset.theme ?? null,
      colorScheme: css(document.documentElement, "color-scheme"),
      body: css(document.body, "background-color"),
      text: css(document.body, "color"),
      primary: css(document.documentElement, "--zq-primary"),
      header: header.innerText.replace(/\\s+/g, " ").trim(),
      markAllDisabled: markAll.disabled,
      title: document.querySelector("main h3")?.textContent ?? null,
      logoHeight: document.querySelector("header img").getBoundingClientRect().height,
    };`,
  );

const palettes = [
  { name: "light", dark: false, body: "rgb(216, 230, 232)", text: "rgb(10, 29, 32)", primary: "#0081a7" },
  { name: "dark", dark: true, body: "rgb(35, 50, 53)", text: "rgb(221, 230, 232)", primary: "#00afb9" },
];

for (const palette of palettes) {
  test(`the frame follows the desktop's ${palette.name} scheme`, async () => {
    const app = await start(palette);
    try {
      // The theme is resolved through the shell after the first render.
      await eventually(async () => (await look(app)).theme === palette.name, { what: `${palette.name} theme` });
      const seen = await look(app);
      assert.deepEqual(
        { theme: seen.theme, colorScheme: seen.colorScheme, body: seen.body, text: seen.text, primary: seen.primary },
        {
          theme: palette.name,
          colorScheme: palette.name,
          body: palette.body,
          text: palette.text,
          primary: palette.primary,
        },
      );
      assert.equal(seen.header, "Not configured Mark all read Settings ⋯ ▾");
      assert.equal(seen.markAllDisabled, true);
      assert.equal(seen.title, "Connect to your Gotify server");
      assert.equal(seen.logoHeight, 56);
      // The toast window mounts its own root only.
      assert.equal(
        await app.eval(
          "toast",
          `return document.querySelector("header") === null && document.documentElement.dataset.window`,
        ),
        "toast",
      );
      await screenshot((await app.windows()).main.xid, join(shots, `frame-${palette.name}.png`));

      if (palette.dark) {
        // The open menu and the shortcut help, to look at.
        await app.eval("main", `document.querySelector("details summary").click(); return null`);
        await screenshot((await app.windows()).main.xid, join(shots, "frame-menu.png"));
        await app.eval(
          "main",
          `
          [...document.querySelectorAll("[role=menuitem]")].find((b) => b.textContent === "Keyboard shortcuts").click();
          return null`,
        );
        await eventually(
          () =>
            app
              .eval("main", `return document.activeElement?.getAttribute("aria-label")`)
              .then((label) => label === "Close shortcut help"),
          { what: "the shortcut help with Close focused" },
        );
        assert.equal(await app.eval("main", `return document.querySelector("details").open`), false);
        await screenshot((await app.windows()).main.xid, join(shots, "frame-shortcuts.png"));
      }
    } finally {
      await app.stop();
    }
  });
}

test("plain text keeps the system font's spacing; emoji come from the bundled face", async () => {
  const app = await start({ dark: false });
  try {
    const fonts = await app.eval(
      "main",
      `
      const width = (family) => {
        const span = document.createElement("span");
        span.textContent = "Mark all read 0123456789";
        if (family) span.style.fontFamily = family;
        document.body.append(span);
        const w = span.getBoundingClientRect().width;
        span.remove();
        return w;
      };
      const loaded = await document.fonts.load('16px "Noto Color Emoji"', "\\u{1F600}");
      await document.fonts.load('16px "Mango Vintage"');
      return {
        body: width(""),
        system: width("system-ui"),
        // Where no face before it is installed, the emoji face must still leave letters, digits
        // and spaces to the next family.
        emojiFirst: width('"Noto Color Emoji", sans-serif'),
        sans: width("sans-serif"),
        emoji: loaded.some((face) => face.family.replaceAll('"', "") === "Noto Color Emoji"),
        brand: document.fonts.check('16px "Mango Vintage"'),
        brandVariable: getComputedStyle(document.documentElement).getPropertyValue("--font-brand").trim(),
        radius: getComputedStyle(document.documentElement).getPropertyValue("--radius-zq").trim(),
      };`,
    );
    assert.equal(fonts.body, fonts.system);
    assert.equal(fonts.emojiFirst, fonts.sans);
    assert.equal(fonts.emoji, true);
    assert.equal(fonts.brand, true);
    assert.equal(fonts.brandVariable, `"Mango Vintage", Georgia, "Noto Color Emoji", serif`);
    assert.equal(parseFloat(fonts.radius), 0.75);
    assert.match(fonts.radius, /rem$/);
  } finally {
    await app.stop();
  }
});

test("a change of the desktop's scheme is handled once and announced to the toast window", async () => {
  const app = await start({ dark: false });
  try {
    await eventually(async () => (await look(app)).theme === "light", { what: "light theme" });
    await app.eval(
      "toast",
      `
      window.__themes = [];
      const channel = window.__nimbrelIpc.channel((m) => window.__themes.push(m.payload));
      await window.__nimbrelIpc.invoke("plugin:event|listen", { event: "toast:theme-changed", handler: channel });
      return null`,
    );
    // The event the native side sends when the scheme changes; the page asks the window again.
    const sent = await app.invoke("main", "plugin:event|emit", { event: "window:theme-changed", payload: "dark" });
    assert.deepEqual(sent, { ok: true, value: null });
    await eventually(async () => (await app.eval("toast", "return window.__themes")).length > 0, {
      what: "the announcement",
    });
    // Once per change: a second live subscription would announce it twice.
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await app.eval("toast", "return window.__themes"), ["light"]);
  } finally {
    await app.stop();
  }
});
