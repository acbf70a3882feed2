// The library in browser storage: changes survive a reload (OPFS and
// IndexedDB), and a failing write-back refuses further changes with
// "browser storage: …" until a later flush succeeds.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { command, missing, openApp, openBrowser, startServer, stats, statsUntil } from "./harness.mjs";

const skip = missing();

async function albumNames(page) {
  const r = await command(page, "albums.list", "{}");
  assert.equal(r.ok, true, r.text);
  return JSON.stringify(JSON.parse(r.text));
}

// Waits until nothing is pending or being written.
function settled(page) {
  return statsUntil(page, (s) => !s.dirty && !s.flushing, "the write-backs to finish");
}

describe("library persistence", { skip: skip ?? false }, () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(() => server?.close());

  for (const [kind, query] of [["opfs", ""], ["idb", "?store=idb"]]) {
    test(`a change survives a reload with ${kind}`, async () => {
      const browser = await openBrowser();
      try {
        const page = await openApp(browser.context, server.url, query);
        assert.equal((await stats(page)).storage, kind);
        const created = await command(page, "album.create", '{"name":"Kept Across Reloads"}');
        assert.equal(created.ok, true, created.text);
        await settled(page);
        const before = await albumNames(page);
        assert.match(before, /Kept Across Reloads/);
        await page.reload();
        await page.waitForFunction(() => globalThis.photonmill !== undefined);
        assert.equal(await albumNames(page), before);
        assert.equal((await stats(page)).saveError, null);
      } finally {
        await browser.close();
      }
    });
  }

  test("a failing write-back refuses changes with browser storage: … and recovers", async () => {
    const browser = await openBrowser();
    try {
      const page = await openApp(browser.context, server.url, "?store=idb");
      await settled(page);
      // The storage refuses every write from now on, as a full disk would.
      await page.evaluate(() => {
        const put = IDBObjectStore.prototype.put;
        globalThis.restoreStorage = () => (IDBObjectStore.prototype.put = put);
        IDBObjectStore.prototype.put = function () {
          throw new DOMException("the disk is full", "QuotaExceededError");
        };
      });
      const first = await command(page, "album.create", '{"name":"Written Later"}');
      assert.equal(first.ok, true, first.text);
      const s = await statsUntil(page, (x) => x.saveError !== null, "the write-back to fail");
      assert.equal(s.saveError, "the disk is full");
      assert.equal(s.dirty, true);
      assert.ok(page.logs.some((l) => /saving library\/catalog\.\w+ failed: the disk is full/.test(l)), page.logs.join("\n"));

      const refused = await command(page, "album.create", '{"name":"Refused For Now"}');
      assert.equal(refused.ok, false);
      assert.match(refused.text, /browser storage: the disk is full/);

      await page.evaluate(() => globalThis.restoreStorage());
      await settled(page);
      assert.equal((await stats(page)).saveError, null);
      assert.ok(page.logs.some((l) => l.includes("photonmill: saving works again")), page.logs.join("\n"));

      // Changes refused meanwhile stay in memory and go out with the next command.
      const next = await command(page, "album.create", '{"name":"After Recovery"}');
      assert.equal(next.ok, true, next.text);
      await settled(page);
      const before = await albumNames(page);
      for (const name of [/Written Later/, /Refused For Now/, /After Recovery/]) assert.match(before, name);
      await page.reload();
      await page.waitForFunction(() => globalThis.photonmill !== undefined);
      assert.equal(await albumNames(page), before);
    } finally {
      await browser.close();
    }
  });
});
