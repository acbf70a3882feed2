// The page in a real browser: the automation entry, the start options, the
// one-tab guard and the storage backends.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { command, missing, openApp, openBrowser, startServer, stats, statsUntil } from "./harness.mjs";
import { dumpStorage, seedStorage, withBackend } from "./storage_util.mjs";

const skip = missing();
if (skip) console.log(`# skipping the browser tests: ${skip}`);

describe("page", { skip: skip ?? false }, () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(() => server?.close());

  // A browser profile per test: storage and locks start empty.
  async function withBrowser(fn) {
    const browser = await openBrowser();
    try {
      await fn(browser.context);
    } finally {
      await browser.close();
    }
  }

  test("automation entry answers commands, rejects bad parameter text, reports web.stats", () =>
    withBrowser(async (context) => {
      const page = await openApp(context, server.url, "?store=memory&workers=0");
      const info = await command(page, "library.info", "{}");
      assert.equal(info.ok, true, info.text);
      assert.equal(JSON.parse(info.text).persistence.photos, 24);

      for (const bad of ["", "{", "not json"]) {
        const r = await command(page, "library.info", bad);
        assert.equal(r.ok, false);
        assert.match(r.text, /^library\.info: .*parse error at line 1/);
      }
      const unknown = await command(page, "no.such", "{}");
      assert.deepEqual(unknown, { ok: false, text: "unknown command `no.such`" });

      const s = await stats(page);
      assert.deepEqual(Object.keys(s), [
        "storage", "library", "dirty", "flushing", "saveError", "workers", "originalsInMemory",
        "originalBytesInMemory", "renderQueue", "rendersInFlight", "thumbTextures",
      ]);
      assert.equal(s.storage, "memory");
      assert.equal(s.library, "library");
      assert.equal(s.dirty, false);
      assert.equal(s.saveError, null);
      assert.deepEqual(s.workers, { alive: 0, ready: 0, remoteJobs: 0, inlineJobs: 0 });

      // Commands run in arrival order, each before the next.
      const order = await page.evaluate(async () => {
        const p = globalThis.photonmill;
        const a = p.command("library.select", '{"ids":[1,2]}');
        const b = p.command("library.selectNone", "{}");
        const c = p.command("edit.undo", "{}");
        return Promise.allSettled([a, b, c]).then((r) => r.map((x) => x.status));
      });
      assert.deepEqual(order, ["fulfilled", "fulfilled", "rejected"]);

      // A parameter text the reader refuses rejects its own entry only, and a
      // long text reaches the engine whole; the queue goes on.
      const hostile = await page.evaluate(async () => {
        const p = globalThis.photonmill;
        const settled = await Promise.allSettled([
          p.command("library.info", '{"x":1e400}'),
          p.command("library.info", "[".repeat(100000) + "]".repeat(100000)),
          p.command("library.info", JSON.stringify({ note: "x".repeat(10 << 20) })),
          p.command("library.info", "{}"),
        ]);
        return settled.map((x) => ({ status: x.status, text: String(x.status === "fulfilled" ? x.value : x.reason) }));
      });
      assert.deepEqual(hostile.map((x) => x.status), ["rejected", "rejected", "fulfilled", "fulfilled"]);
      assert.match(hostile[0].text, /^library\.info: .*number overflow parsing '1e400'/);
      assert.equal(hostile[1].text, "library.info: nesting deeper than 128 levels");

      assert.equal(await page.locator("#photonmill_loading").count(), 0);
      assert.ok(page.logs.some((l) => l.includes("photonmill: no Simplified Chinese font supplied")));
      assert.ok(page.logs.some((l) => l.includes("photonmill: storage memory opened in")));
      assert.deepEqual(await dumpStorage(page), {}, "a memory session touches no storage");
    }));

  test("render workers start, open storage and report ready", () =>
    withBrowser(async (context) => {
      const page = await openApp(context, server.url, "?store=idb&workers=2");
      const s = await statsUntil(page, (x) => x.workers.ready === 2, "two workers ready");
      assert.deepEqual(s.workers, { alive: 2, ready: 2, remoteJobs: 0, inlineJobs: 0 });
    }));

  test("a second tab shows the blocking message and leaves storage untouched", () =>
    withBrowser(async (context) => {
      const first = await openApp(context, server.url, "");
      assert.equal((await stats(first)).storage, "opfs");
      await seedStorage(first, "opfs", { "library/prefs.json": "{}" });
      const before = await dumpStorage(first);

      const second = await openApp(context, server.url, "?reset", { wait: false });
      let asked = false;
      second.on("dialog", (d) => {
        asked = true;
        d.accept();
      });
      const blocking = second.locator("#photonmill_blocking");
      await blocking.waitFor({ timeout: 20000 });
      assert.equal(
        await blocking.evaluate((el) => el.textContent),
        "Velkor Pellatra is already open in another tab or window of this browser.\n\n" +
          "Switch to that tab, or close it and reload this page. (Two tabs would overwrite each other's changes.)",
      );
      assert.equal(await blocking.evaluate((el) => getComputedStyle(el).position), "fixed");
      assert.equal(asked, false, "a blocked start asks nothing");
      assert.ok(!second.logs.some((l) => l.includes("opened in")), second.logs.join("\n"));
      assert.deepEqual(await dumpStorage(first), before);
      // The first tab goes on working.
      assert.equal((await command(first, "library.info", "{}")).ok, true);
    }));

  for (const kind of ["opfs", "idb"]) {
    test(`?reset declined keeps ${kind} storage byte for byte; accepted clears it`, () =>
      withBrowser(async (context) => {
        const query = kind === "idb" ? "?store=idb" : "?";
        // A library written by an earlier session, plus an original and a thumbnail index.
        const session = await openApp(context, server.url, query);
        assert.equal((await command(session, "album.create", '{"name":"Before Reset"}')).ok, true);
        await statsUntil(session, (s) => !s.dirty && !s.flushing, "the write-backs to finish");
        await seedStorage(session, kind, {
          "library/thumbs/index.json": "{}",
          "originals/abc/IMG_1.JPG": "jpeg",
        });
        await session.close();
        const outside = await context.newPage();
        await outside.goto(`${server.url}velkor-pellatra/manifest.webmanifest`);
        const before = await dumpStorage(outside);

        const declined = await context.newPage();
        declined.on("dialog", (d) => {
          assert.match(d.message(), /^\?reset deletes the Velkor Pellatra library stored in this browser/);
          d.dismiss();
        });
        const logs = [];
        declined.on("console", (m) => logs.push(m.text()));
        await declined.goto(`${server.url}velkor-pellatra/index.html${query}&reset`);
        await declined.waitForFunction(() => globalThis.photonmill !== undefined);
        const s = await statsUntil(declined, (x) => !x.dirty && !x.flushing, "the write-backs to finish");
        assert.equal(s.storage, kind);
        assert.ok(logs.includes("photonmill: ?reset declined; storage kept"), logs.join("\n"));
        assert.ok(logs.some((l) => l.startsWith(`photonmill: storage ${kind} opened in`) &&
          l.includes("(1 thumbnails indexed,")), logs.join("\n"));
        await declined.close();
        assert.deepEqual(await dumpStorage(outside), before);

        const accepted = await context.newPage();
        accepted.on("dialog", (d) => d.accept());
        await accepted.goto(`${server.url}velkor-pellatra/index.html${query}&reset`);
        await accepted.waitForFunction(() => globalThis.photonmill !== undefined);
        await statsUntil(accepted, (x) => !x.dirty && !x.flushing, "the write-backs to finish");
        const left = Object.keys(await dumpStorage(accepted)).filter((k) => k.startsWith(`${kind}:`));
        assert.ok(!left.some((k) => k.includes("originals/") || k.includes("thumbs/")), left.join(", "));
        assert.equal((await command(accepted, "albums.list", "{}")).text.includes("Before Reset"), false);
      }));

    test(`${kind} backend: write, append at an offset, read, list, remove, clear`, () =>
      withBrowser(async (context) => {
        const page = await context.newPage();
        await page.goto(`${server.url}velkor-pellatra/manifest.webmanifest`);
        const result = await withBackend(page, kind, async (b) => {
          const enc = (t) => new TextEncoder().encode(t);
          const dec = (b) => (b === null ? null : new TextDecoder().decode(b));
          const out = {};
          out.missing = dec(await b.read("library/catalog.log"));
          await b.write("library/catalog.log", enc("first"));
          await b.append("library/catalog.log", 5, enc("+second"));
          out.appended = dec(await b.read("library/catalog.log"));
          // Bytes past the offset (left by an unfinished earlier write) are replaced.
          await b.append("library/catalog.log", 5, enc("!"));
          out.cut = dec(await b.read("library/catalog.log"));
          await b.write("library/catalog.log", enc("new"));
          out.rewritten = dec(await b.read("library/catalog.log"));
          await b.write("library/thumbs/a.pmthumb", enc("a"));
          await b.write("library/thumbs/b.pmthumb", enc("b"));
          out.listed = await b.list("library/thumbs");
          out.emptyList = await b.list("library/none");
          await b.remove("library/thumbs/a.pmthumb");
          await b.remove("library/thumbs/never");
          out.afterRemove = await b.list("library/thumbs");
          try {
            await b.write("library/../escape", enc("x"));
            out.escape = "written";
          } catch (e) {
            out.escape = e.message;
          }
          await b.clearAll();
          out.cleared = dec(await b.read("library/catalog.log"));
          return out;
        });
        assert.deepEqual(result, {
          missing: null,
          appended: "first+second",
          cut: "first!",
          rewritten: "new",
          listed: ["a.pmthumb", "b.pmthumb"],
          emptyList: [],
          afterRemove: ["b.pmthumb"],
          escape: 'invalid storage path "library/../escape"',
          cleared: null,
        });
      }));

    test(`${kind}: preload picks the active library and ignores invalid names`, () =>
      withBrowser(async (context) => {
        const query = kind === "idb" ? "?store=idb" : "";
        const page = await context.newPage();
        await page.goto(`${server.url}velkor-pellatra/manifest.webmanifest`);
        for (const [active, expected] of [
          ["library-Trip 2024", "library"],
          ["  library-trip-2024\n", "library-trip-2024"],
          ["library-" + "x".repeat(65), "library"],
          ["../library", "library"],
        ]) {
          await seedStorage(page, kind, { "active-library": active });
          const app = await openApp(context, server.url, query);
          assert.equal((await stats(app)).library, expected, JSON.stringify(active));
          await app.close();
        }
      }));
  }
});
